// Black-box tests of the program under a low descriptor limit.
#include <fcntl.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "shell/app/program_fixture.h"
#include "shell/http_test_client.h"

namespace {

using kvtest::Program;
namespace fs = std::filesystem;

// Clock ticks of CPU the process has used (user and system).
long cpu_ticks(pid_t pid) {
  // Reads the process's stat line from /proc, whose fields 14 and 15 hold user and system CPU time
  // in clock ticks.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name sits in parentheses and may itself contain spaces or ')', so parsing starts
  // two characters past the last ')', where the state field begins.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  // Skipping these 11 fields leaves utime and stime as the next two.
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  long user = 0, system = 0;
  fields >> user >> system;
  return user + system;
}

// "Max open files" of the process: soft and hard.
std::pair<std::string, std::string> open_files_limit(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("Max open files")) continue;
    // A line reads like "Max open files 1024 4096 files", so the first two words after the label
    // are the soft and hard limits; with no such line the pair stays empty.
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

class ProgramDescriptors : public ::testing::Test {
 protected:
  // Each test gets its own home folder, removed afterwards.
  void SetUp() override { home = kvtest::make_temp_dir("fds"); }
  void TearDown() override { fs::remove_all(home); }
  fs::path home;
};

TEST_F(ProgramDescriptors, SoftLimitIsRaisedToTheHardLimit) {
  rlimit mine{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &mine), 0);
  // With a hard limit of 256 or less, a soft limit of 256 might already equal it and the check
  // would prove nothing.
  if (mine.rlim_max <= 256) GTEST_SKIP() << "hard descriptor limit too low here";
  rlimit low = mine;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // The spawned program inherits the test's limits, so the test restores its own limit right after
  // the start.
  Program p(home);  // inherits the soft limit of 256
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &mine), 0);
  ASSERT_NE(p.wait_for_port(), 0) << p.err();
  auto [soft, hard] = open_files_limit(p.pid());
  // Equal values show the program raised its soft limit itself at start-up.
  EXPECT_EQ(soft, hard);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0);
}

TEST_F(ProgramDescriptors, OutOfDescriptorsTheServerWaitsInsteadOfSpinningAndRecovers) {
  Program p(home);
  const int port = p.wait_for_port();
  ASSERT_NE(port, 0) << p.err();
  // Lowering the running program's limit to 64 from outside means the 150 idle connections below
  // run it out of descriptors, so accept keeps failing.
  const std::string cmd = "prlimit --pid " + std::to_string(p.pid()) + " --nofile=64:64";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  std::vector<std::unique_ptr<kvtest::RawConnection>> idle;
  for (int i = 0; i < 150; ++i) idle.push_back(std::make_unique<kvtest::RawConnection>(port));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const long before = cpu_ticks(p.pid());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // CPU ticks used over one idle second while the server is starved of descriptors.
  const long used = cpu_ticks(p.pid()) - before;
  // A spinning accept loop burns a whole core (about 100 ticks a second).
  EXPECT_LT(used, 40) << "ticks of CPU in one second";

  // Closing the idle connections frees descriptors; up to 50 tries, 100 ms apart and each with a 2
  // s limit, must see the server answer again.
  idle.clear();
  bool answered = false;
  for (int i = 0; i < 50 && !answered; ++i) {
    kvtest::RequestOptions opts;
    opts.timeout_ms = 2000;
    answered = kvtest::request("GET", "http://127.0.0.1:" + std::to_string(port) + "/api/health", opts).status == 200;
    if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(answered);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0);
}

// Every descriptor the program holds past standard error (the local API's
// listening socket and its connections, the store, pipes, logs) is marked
// close-on-exec, as /proc shows it, so none can reach a program it starts.
TEST_F(ProgramDescriptors, EveryDescriptorIsClosedOnExec) {
  Program p(home);
  const int port = p.wait_for_port();
  ASSERT_NE(port, 0) << p.err();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  ASSERT_EQ(kvtest::request("GET", base + "/api/health").status, 200);
  ASSERT_EQ(kvtest::request("GET", base + "/api/desktop/status").status, 200);
  kvtest::RawConnection events(port);
  ASSERT_TRUE(events.send("GET /api/realtime HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(events.read_until("\r\n\r\n"));
  kvtest::RawConnection idle(port);
  ASSERT_TRUE(idle.connected());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  const fs::path fds = "/proc/" + std::to_string(p.pid()) + "/fd";
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(fds)) {
    const std::string name = entry.path().filename().string();
    // Descriptors 0, 1 and 2 are the standard streams the fixture set up and are not checked.
    if (std::stoi(name) < 3) continue;
    std::ifstream info("/proc/" + std::to_string(p.pid()) + "/fdinfo/" + name);
    std::string key, flags;
    // The fdinfo text is read word by word until the "flags:" key; the next word is the
    // descriptor's flags.
    while (info >> key && key != "flags:") {
    }
    info >> flags;
    if (flags.empty()) continue;  // closed meanwhile
    ++seen;
    std::error_code ec;
    // The flags are printed in octal, so they are parsed in base 8 before the O_CLOEXEC bit is
    // tested.
    EXPECT_TRUE(std::stoul(flags, nullptr, 8) & O_CLOEXEC)
        << "descriptor " << name << " (" << fs::read_symlink(entry.path(), ec).string() << ") flags " << flags;
  }
  EXPECT_GT(seen, 3) << "the listening socket, two connections and the store at least";
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0);
}

}  // namespace
