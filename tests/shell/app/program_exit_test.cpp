// Black-box tests of the program's exit and of its one instance per data
// folder: a prompt exit whatever is blocked, a clean stop that leaves the
// store whole without its write-ahead log, a start during the exit that
// neither runs beside the leaving program nor leaves nothing running, one
// program for every spelling of the data folder, and the desktop program's
// clean exit on SIGTERM and SIGINT.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <thread>

#include "config/service_origins.h"
#include "shell/app/program_fixture.h"
#include "shell/http_test_client.h"
#include "store/sqlite.h"

namespace {

using kvtest::Program;
using kvtest::request;
using kvtest::RequestOptions;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A loopback listener that never answers: every call to it hangs until the
// caller's own time limit.
class SilentRemote {
 public:
  SilentRemote() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentRemote() { ::close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class ProgramExit : public ::testing::Test {
 protected:
  void SetUp() override { home = kvtest::make_temp_dir("exit"); }
  void TearDown() override { fs::remove_all(home); }

  static std::string base(int port) { return "http://127.0.0.1:" + std::to_string(port); }

  static long post_json(int port, const std::string& path, const std::string& body, long timeout_ms = 15000) {
    RequestOptions opts;
    opts.body = body;
    opts.headers.push_back("Content-Type: application/json");
    opts.timeout_ms = timeout_ms;
    return request("POST", base(port) + path, opts).status;
  }

  // Milliseconds from the signal to the exit; the exit status must be 0.
  static long term_and_time(Program& p) {
    const auto start = Clock::now();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(20000), 0) << p.err();
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  }

  static std::string db_path(const Program& p) {
    const std::string out = p.out();
    const std::string tag = "Banco local: ";
    auto at = out.find(tag);
    if (at == std::string::npos) return {};
    return out.substr(at + tag.size(), out.find('\n', at) - at - tag.size());
  }

  fs::path home;
};

// Generous: the program must end within 2 s; the bound leaves room for a
// loaded machine, while the faults it catches took 10 s and more.
constexpr long kExitBoundMs = 4000;

TEST_F(ProgramExit, EndsPromptlyDuringASyncToASilentRemote) {
  SilentRemote remote;
  Program p(home);
  const int port = p.wait_for_port();
  ASSERT_NE(port, 0) << p.err();
  ASSERT_EQ(post_json(port, "/api/desktop/config", "{\"remoteUrl\":\"" + remote.url() + "\"}"), 200);
  auto syncs = std::async(std::launch::async, [port] {
    std::vector<std::future<long>> all;
    for (int i = 0; i < 4; ++i) all.push_back(std::async(std::launch::async, [port] { return post_json(port, "/api/desktop/sync", "{}"); }));
    for (auto& s : all) s.wait();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LT(term_and_time(p), kExitBoundMs);
  syncs.wait();
}

TEST_F(ProgramExit, EndsPromptlyWithWritesBlockedByAnotherProcesssLock) {
  Program p(home);
  const int port = p.wait_for_port();
  ASSERT_NE(port, 0) << p.err();
  auto other = kv::sql::Connection::open(db_path(p));
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other->execute_batch("BEGIN IMMEDIATE; INSERT INTO sync_meta(key, value) VALUES ('other', '1');").ok());
  std::vector<std::future<long>> writes;
  for (int i = 0; i < 4; ++i)
    writes.push_back(std::async(std::launch::async, [port] { return post_json(port, "/api/desktop/config", "{\"mode\":\"offline\"}"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LT(term_and_time(p), kExitBoundMs);
  for (auto& w : writes) w.wait();
  (void)other->execute_batch("ROLLBACK;");
}

TEST_F(ProgramExit, ACleanStopLeavesNoWriteAheadLog) {
  Program p(home);
  const int port = p.wait_for_port();
  ASSERT_NE(port, 0) << p.err();
  ASSERT_EQ(post_json(port, "/api/desktop/config", "{\"mode\":\"offline\"}"), 200);
  EXPECT_EQ(request("GET", base(port) + "/api/pdv").status, 200);
  const fs::path db = db_path(p);
  const fs::path wal = db.string() + "-wal";
  ASSERT_TRUE(fs::exists(wal) && fs::file_size(wal) > 0);

  p.signal(SIGTERM);
  ASSERT_EQ(p.wait_exit(), 0) << p.err();
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0) << fs::file_size(wal) << " bytes left";
  // What was written is in the database file itself.
  auto conn = kv::sql::Connection::open(db.string());
  ASSERT_TRUE(conn.ok());
  auto mode = conn->query_row<std::string>("SELECT value FROM sync_meta WHERE key = 'mode'", {},
                                           [](const kv::sql::Row& r) { return r.get<std::string>(0); });
  ASSERT_TRUE(mode.ok());
  EXPECT_EQ(*mode, "offline");
}

TEST_F(ProgramExit, AStartDuringTheExitRunsOnlyOnceTheLeavingProgramIsGone) {
  SilentRemote remote;
  Program first(home);
  const int port = first.wait_for_port();
  ASSERT_NE(port, 0) << first.err();
  ASSERT_EQ(post_json(port, "/api/desktop/config", "{\"remoteUrl\":\"" + remote.url() + "\"}"), 200);
  auto sync = std::async(std::launch::async, [port] { return post_json(port, "/api/desktop/sync", "{}"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  first.signal(SIGTERM);
  Program second(home);
  // While the first one lives, the second neither opened the store nor
  // handed over to it.
  bool first_gone = false;
  while (!first_gone) {
    first_gone = first.wait_exit(0) != -1;
    if (!first_gone) {
      EXPECT_EQ(second.out().find("Banco local:"), std::string::npos);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  EXPECT_EQ(first.wait_exit(), 0);
  const int second_port = second.wait_for_port();
  ASSERT_NE(second_port, 0) << second.out() << second.err();
  EXPECT_EQ(second.out().find("já está em execução"), std::string::npos);
  EXPECT_EQ(request("GET", base(second_port) + "/api/health").status, 200);
  second.signal(SIGTERM);
  EXPECT_EQ(second.wait_exit(), 0);
  sync.wait();
}

TEST_F(ProgramExit, EverySpellingOfTheDataFolderNamesOneInstance) {
  fs::create_directories(home / "data");
  fs::create_symlink(home / "data", home / "link");
  Program first(home);  // XDG_DATA_HOME = <home>/data
  const int port = first.wait_for_port();
  ASSERT_NE(port, 0) << first.err();
  const std::string h = home.string();
  for (const std::string& alias : {h + "/data/.", h + "/./data", h + "/data//", h + "/link", h + "/x/../data"}) {
    SCOPED_TRACE(alias);
    Program other(home, {{"XDG_DATA_HOME", alias}});
    EXPECT_EQ(other.wait_exit(), 0) << other.err();
    EXPECT_NE(other.out().find("já está em execução"), std::string::npos) << other.out();
  }
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(), 0);
}

// The desktop program (window, tray, main loop) on a virtual display with a
// session bus of its own. A session's logout sends SIGTERM, a terminal's
// Ctrl+C SIGINT: either ends it the same clean way as the tray's "quit".
// Each case takes some seconds: the virtual display and the program's
// window start (under the sanitizers) before the signal can be sent.
class DesktopExit : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { home = kvtest::make_temp_dir("desktop-exit"); }
  void TearDown() override { fs::remove_all(home); }

  fs::path home;
};

// Why the desktop program cannot be run here, or the empty text.
std::string reason_to_skip_desktop() {
  if (std::system("command -v xvfb-run >/dev/null && command -v dbus-run-session >/dev/null") != 0)
    return "xvfb-run or dbus-run-session missing";
  // The window opens the service's sign-in page and the update loop asks the
  // update origin: both must stay on this machine.
  const auto origins = kv::config::built_in_origins();
  for (const auto& origin : {origins.web_app, origins.update})
    if (origin.rfind("http://127.", 0) != 0) return "this build's service origins are not loopback: " + origin;
  return "";
}

TEST_P(DesktopExit, ASignalEndsItWithStatusZero) {
  if (auto why = reason_to_skip_desktop(); !why.empty()) GTEST_SKIP() << why;
  const int sig = GetParam();
  const fs::path pid_file = home / "program.pid";
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
  // The shell writes its own process id and then becomes the program, so the
  // signal goes to the program itself and the launchers hand on its status.
  Program p(home,
            {{"KIVROTAN_HEADLESS", std::nullopt},
             {"DISPLAY", std::nullopt},
             {"WAYLAND_DISPLAY", std::nullopt},
             {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
             {"XDG_CONFIG_HOME", (home / "config").string()},
             {"XDG_CACHE_HOME", (home / "cache").string()},
             {"XDG_RUNTIME_DIR", (home / "run").string()},
             {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
             {"LIBGL_ALWAYS_SOFTWARE", "1"}},
            KIVROTAN_PROGRAM,
            {"xvfb-run", "-a", "-s", "-screen 0 1280x800x24", "dbus-run-session", "--", "sh", "-c",
             "echo $$ > \"$0\"; exec \"$1\"", pid_file.string()});
  ASSERT_TRUE(p.started());
  // Start-up under a virtual display and the sanitizers can take a while.
  ASSERT_NE(p.wait_for_port(90000), 0) << p.out() << p.err();
  const pid_t pid = std::stoi(kvtest::read_text(pid_file));
  ASSERT_GT(pid, 0);

  ASSERT_EQ(::kill(pid, sig), 0);
  const int status = p.wait_exit(30000);
  if (status == -1) ::kill(pid, SIGKILL);  // the launchers end with it
  EXPECT_EQ(status, 0) << p.err();
  EXPECT_EQ(p.err().find("AddressSanitizer"), std::string::npos) << p.err();
}

INSTANTIATE_TEST_SUITE_P(ExitSignals, DesktopExit, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "Term" : "Int"; });

}  // namespace
