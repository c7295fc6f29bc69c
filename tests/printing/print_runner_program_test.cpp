// The runner kivrotan-print on its own against a print system that is down
// or never answers, and with a parent that dies: it always ends by itself,
// before the program's 25 s, with the print system named as the cause.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "printing/print_protocol.h"
#include "printing/print_runner.h"
#include "private_cups.h"
#include "store/temp_dir.h"

extern char** environ;

namespace kv::printing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kUnavailablePrefix = "Sistema de impressão indisponível: ";

// A loopback socket bound to a port of its own.
int loopback_socket(int& port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  return s;
}

// A scheduler that takes every connection and never says a word: the
// system completes the connections into its backlog, nobody reads them.
class SilentScheduler {
 public:
  SilentScheduler() : fd_(loopback_socket(port_)) { ::listen(fd_, 16); }
  ~SilentScheduler() { ::close(fd_); }
  std::string server() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;
  int fd_ = -1;
};

struct Timed {
  PrintOutcome outcome;
  std::chrono::steady_clock::duration took;
};

// Runs both requests at once, each under a deadline far past the runner's.
std::vector<Timed> list_and_print(std::chrono::milliseconds deadline) {
  std::vector<std::future<Timed>> runs;
  for (json request : {list_request(), print_request("Captura", Station::Bar, {"Mesa 1"})})
    runs.push_back(std::async(std::launch::async, [request, deadline] {
      auto started = std::chrono::steady_clock::now();
      auto outcome = run_print_script({KIVROTAN_PRINT_RUNNER, deadline}, request);
      return Timed{outcome, std::chrono::steady_clock::now() - started};
    }));
  std::vector<Timed> done;
  for (auto& r : runs) done.push_back(r.get());
  return done;
}

TEST(PrintRunnerProgram, ASchedulerThatNeverAnswersCannotHoldTheRunner) {
  SilentScheduler silent;
  testing::CupsServerVariable server(silent.server());
  for (const auto& run : list_and_print(60s)) {
    ASSERT_FALSE(run.outcome.ok());
    EXPECT_LT(run.took, 25s) << run.outcome.failure.message;
    EXPECT_TRUE(run.outcome.failure.message.starts_with(kUnavailablePrefix)) << run.outcome.failure.message;
    EXPECT_TRUE(run.outcome.failure.retryable) << "nothing was handed over";
  }
}

// Both requests name the print system, not the printer, with the real cause.
TEST(PrintRunnerProgram, ASchedulerThatIsDownIsNamedWithItsCause) {
  kv::testing::TempDir dir;
  int port = 0;
  int bound = loopback_socket(port);  // bound, not listening: connections are refused
  struct Case {
    std::string server;
    std::string cause;
  } cases[] = {
      {"127.0.0.1:" + std::to_string(port), "Connection refused"},
      {(dir / "cups.sock").string(), "No such file or directory"},
  };
  for (const auto& c : cases) {
    testing::CupsServerVariable server(c.server);
    for (const auto& run : list_and_print(20s)) {
      ASSERT_FALSE(run.outcome.ok()) << c.server;
      EXPECT_EQ(run.outcome.failure.message, kUnavailablePrefix + c.cause) << c.server;
      EXPECT_TRUE(run.outcome.failure.retryable) << c.server;
    }
  }
  ::close(bound);
}

// Whether the process is blocked reading its standard input.
bool reading_its_input(pid_t pid) {
  std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
  std::string number, fd;
  call >> number >> fd;
  return number == std::to_string(SYS_read) && fd == "0x0";
}

// Whether the process has ended (gone, or a zombie nobody reaped yet).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  return close == std::string::npos || text.substr(close + 2, 1) == "Z";
}

// A runner whose parent dies ends with it, even while its request is still
// unread and its input open.
TEST(PrintRunnerProgram, TheRunnerEndsWhenItsParentDies) {
  kv::testing::TempDir dir;
  testing::CupsServerVariable server((dir / "cups.sock").string());
  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  const std::string pid_file = (dir / "runner.pid").string();
  // The shell starts the runner with the open pipe as its input, then
  // becomes a long sleep: the runner's parent.
  std::vector<std::string> args{"/bin/sh", "-c", "\"$0\" <&3 3<&- & echo $! > \"$1\"; exec sleep 60",
                                KIVROTAN_PRINT_RUNNER, pid_file};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t parent = -1;
  ASSERT_EQ(::posix_spawn(&parent, "/bin/sh", &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);

  pid_t runner = 0;
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(20ms)) {
    std::ifstream(pid_file) >> runner;
    std::error_code ec;
    if (runner > 0 && std::filesystem::read_symlink("/proc/" + std::to_string(runner) + "/exe", ec).filename() ==
                          kPrintRunnerName)
      break;
  }
  ASSERT_GT(runner, 0);
  // Once it waits for its request, it has bound itself to its parent (a
  // fixed pause was too short on a busy machine: the parent died first).
  bool reading = false;
  for (auto until = std::chrono::steady_clock::now() + 20s; !reading && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(20ms))
    reading = reading_its_input(runner);
  ASSERT_TRUE(reading) << "the runner never got to its request";

  ::kill(parent, SIGKILL);
  int status = 0;
  ::waitpid(parent, &status, 0);
  bool gone = false;
  for (auto until = std::chrono::steady_clock::now() + 5s; !gone && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(20ms))
    gone = ended(runner);
  if (!gone) ::kill(runner, SIGKILL);
  ::close(input[1]);
  EXPECT_TRUE(gone) << "the runner outlived its parent";
}

}  // namespace
}  // namespace kv::printing
