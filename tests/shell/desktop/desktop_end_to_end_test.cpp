// Starts the real program on a virtual display with local test pages as its
// start URL and drives real commands through the page script.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "config/page_url.h"
#include "config/service_origins.h"
#include "desktop_fixture.h"
#include "loopback_page_server.h"

// The test process's own environment, which Child copies before applying its changes.
extern char** environ;

namespace kv::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Searches each PATH entry for an executable file named tool, or /usr/bin and /bin when PATH is
// unset. Empty entries are skipped: "/a::/b" checks only /a and /b.
bool on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t pos = 0;
  // After a trailing colon pos equals the size. The <= lets that last, empty entry be read and
  // skipped, and the npos check then ends the loop.
  while (pos <= p.size()) {
    size_t colon = p.find(':', pos);
    std::string dir = p.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    if (!dir.empty() && ::access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  return false;
}

// True for localhost, any host starting with "127." or the bracketed "[::1]". A URL that does not
// parse counts as not loopback.
bool is_loopback_origin(const std::string& origin) {
  auto url = config::parse_page_url(origin);
  return url && (url->host == "localhost" || url->host.rfind("127.", 0) == 0 || url->host == "[::1]");
}

// A child process in a process group of its own (so the virtual display
// and everything the program started end with it).
class Child {
 public:
  // Starts from the test's environment and applies env on top. An empty value removes a variable,
  // which lets callers strip DISPLAY and similar ones. It then spawns argv[0] through posix_spawnp
  // with stdin from /dev/null, stdout and stderr appended to output, and a new process group.
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const std::filesystem::path& output) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
      std::string kv(*e);
      auto eq = kv.find('=');
      // Entries without '=' are skipped.
      if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
      if (v.empty())
        merged.erase(k);
      else
        merged[k] = v;
    }
    // envp and args point into env_text and argv_copy, so both must outlive the posix_spawnp call
    // below.
    std::vector<std::string> env_text;
    for (const auto& [k, v] : merged) env_text.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // The dup2 runs after the open of descriptor 1, so stderr goes to the same log file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Process group 0 makes the child's pid its group id, so stop() can signal -pid_ to reach
    // everything the child started.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    // On failure pid_ is set to -1, which started() reports as false.
    if (posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }

  // Stopping in the destructor ends the child group even when an ASSERT leaves the test early.
  ~Child() { stop(); }

  bool started() const { return pid_ > 0; }

  // Polls without blocking. Once the child is reaped, it stores the exit code (-1 when a signal
  // ended it) and clears pid_, so later calls answer false without waiting again.
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      pid_ = -1;
      return false;
    }
    return true;
  }

  // Waits for the end; the exit status, or nullopt after the timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    // Checks every 50 ms until the deadline. A nullopt result means the child was still running.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!running()) return exit_status_;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  // Sends SIGTERM to the whole group, then SIGKILL if it has not ended within 10 s, then waits up
  // to 5 s more.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    if (!wait(10s)) {
      ::kill(-pid_, SIGKILL);
      wait(5s);
    }
    // Cleared even if the group never ended, so the destructor does not repeat the stop.
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int exit_status_ = -1;
};

// The program's environment: a home of its own, the start URL, no inherited
// display, bus or headless switch.
std::map<std::string, std::string> program_environment(const std::filesystem::path& home,
                                                       const std::string& start_url) {
  // The XDG base directory rules expect the runtime folder to be accessible only by its owner,
  // hence mode 0700.
  const auto runtime = home / "run";
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  // Child removes the empty values, so the program inherits no display, session bus, headless
  // switch or legacy sync switch; under_virtual_display supplies a display and bus of its own.
  // Leak detection is off, and rendering is forced to software for the virtual display.
  return {
      {"HOME", home.string()},
      {"XDG_DATA_HOME", (home / "data").string()},
      {"XDG_CONFIG_HOME", (home / "config").string()},
      {"XDG_CACHE_HOME", (home / "cache").string()},
      {"XDG_RUNTIME_DIR", runtime.string()},
      {"KIVROTAN_DESKTOP_URL", start_url},
      {"KIVROTAN_HEADLESS", ""},
      {"KIVROTAN_LEGACY_SYNC", ""},
      {"DISPLAY", ""},
      {"WAYLAND_DISPLAY", ""},
      {"DBUS_SESSION_BUS_ADDRESS", ""},
      {"ASAN_OPTIONS", "detect_leaks=0"},
      {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
      {"LIBGL_ALWAYS_SOFTWARE", "1"},
  };
}

// Script helpers placed before every test page. report sends a key and value to the serving
// server's /report path, with non-string values as JSON. attempt calls a command through the page
// bridge and folds the outcome into {ok, value}, with a fixed failure when the bridge object is
// missing. sleep waits the given milliseconds.
const char* kPageHelpers = R"JS(
function report(k, v) {
  var text = typeof v === 'string' ? v : JSON.stringify(v);
  return fetch('/report?k=' + encodeURIComponent(k) + '&v=' + encodeURIComponent(text)).catch(function () {});
}
async function attempt(name, args) {
  if (!window.__KIVROTAN__) return { ok: false, value: 'sem ponte' };
  try { return { ok: true, value: await window.__KIVROTAN__.invoke(name, args) }; }
  catch (e) { return { ok: false, value: e }; }
}
function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
)JS";

// The page on the refused origin tries a desktop command, a status query and a host window
// command, reporting each answer. It then sends the window to main_url.
std::string refused_page(const std::string& main_url) {
  return std::string("<!doctype html><html><head><meta charset=utf-8><script>") + kPageHelpers + R"JS(
(async function () {
  await report('refused-loaded', location.href);
  await report('refused-backup', await attempt('desktop_backup_db'));
  await report('refused-status', await attempt('desktop_update_status'));
  await report('refused-minimize', await attempt('host-window.minimize'));
  location.href = ')JS" + main_url + R"JS(';
})();
</script></head><body>refused</body></html>)JS";
}

// The main page runs commands that must succeed, fail or be refused, then posts a message straight
// to the script handler with a made-up token. It then closes the window and waits up to 600 × 100
// ms (60 s) for it to be shown again. Last, it navigates to blocked_url, which must not load.
std::string main_page(const std::string& blocked_url) {
  return std::string("<!doctype html><html><head><meta charset=utf-8><script>") + kPageHelpers + R"JS(
(async function () {
  await report('main-loaded', location.href);
  await report('status', await attempt('desktop_update_status'));
  await report('install', await attempt('desktop_install_update'));
  await report('backup', await attempt('desktop_backup_db'));
  await report('unknown', await attempt('desktop_foo'));
  await report('bad-argument', await attempt('desktop_open_external', {}));
  await report('app-name', await attempt('host-app.name'));
  var forged;
  try {
    forged = { ok: true, value: await window.webkit.messageHandlers.kivrotan.postMessage(
      { token: 'forjado', name: 'desktop_backup_db', args: {} }) };
  } catch (e) { forged = { ok: false, value: String(e) }; }
  await report('forged', forged);
  await report('visible-before', await attempt('host-window.is_visible'));
  await report('close', await attempt('host-window.close'));
  await sleep(1000);
  await report('after-close', { visible: await attempt('host-window.is_visible'),
                                status: await attempt('desktop_update_status') });
  // The window comes back when the program is launched again.
  for (var i = 0; i < 600; i++) {
    var v = await attempt('host-window.is_visible');
    if (v.ok && v.value === true) { await report('shown-again', v); break; }
    await sleep(100);
  }
  // A navigation the filter refuses leaves the page where it is.
  location.href = ')JS" + blocked_url + R"JS(';
  await sleep(2000);
  await report('still-here', location.href);
})();
</script></head><body>main</body></html>)JS";
}

// Waits for the named report. A missing one adds a failure and returns JSON null, so callers can
// test is_null. A value that is not JSON, such as a bare page URL, is returned as a JSON string.
json report_json(LoopbackPageServer& server, const std::string& name, std::chrono::milliseconds timeout = 30s) {
  auto text = server.wait_report(name, timeout);
  if (!text) {
    ADD_FAILURE() << "no report " << name;
    return json();
  }
  auto j = json::parse(*text, nullptr, false);
  return j.is_discarded() ? json(*text) : j;
}

// Path of the built program inside the build tree.
const std::filesystem::path kProgram = std::filesystem::path(KIVROTAN_BINARY_DIR) / "src" / "kivrotan";

// Why the real program cannot be run here, or the empty text.
std::string reason_to_skip() {
  // The test needs the built program and the display and bus wrappers on PATH. The build's web and
  // update origins must also be loopback.
  if (!std::filesystem::exists(kProgram)) return "program not built: " + kProgram.string();
  if (!on_path("xvfb-run") || !on_path("dbus-run-session")) return "xvfb-run or dbus-run-session missing";
  const auto origins = config::built_in_origins();
  if (!is_loopback_origin(origins.web_app) || !is_loopback_origin(origins.update))
    return "this build's service origins are not loopback (configure with "
           "-DKIVROTAN_WEB_ORIGIN=http://127.0.0.1:<port>), so the program would reach off the machine";
  return "";
}

std::vector<std::string> under_virtual_display() {
  // -a picks a free display number. The server gets one 1280x800 screen at depth 24, and
  // dbus-run-session gives the program a session bus of its own.
  return {"xvfb-run", "-a", "-s", "-screen 0 1280x800x24", "dbus-run-session", "--", kProgram.string()};
}

// Reads the whole file. A file that does not exist gives empty text.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(DesktopEndToEnd, RealProgramUnderVirtualDisplay) {
  if (auto why = reason_to_skip(); !why.empty()) GTEST_SKIP() << why;
  const std::filesystem::path program = kProgram;

  LoopbackPageServer allowed("127.0.0.1");
  LoopbackPageServer refused("127.0.0.2");
  ASSERT_TRUE(allowed.ok());
  ASSERT_TRUE(refused.ok());
  // The pages point at each other. The program starts on the refused origin, that page sends the
  // window to the allowed main page, and the main page's last step tries the blocked page back on
  // the refused origin.
  allowed.set_page("/main.html", main_page(refused.origin() + "/blocked.html"));
  refused.set_page("/start.html", refused_page(allowed.origin() + "/main.html"));
  refused.set_page("/blocked.html",
                   std::string("<!doctype html><script>") + kPageHelpers + "report('blocked-loaded', 1);</script>");

  const auto home = unique_temp_dir("e2e");
  const auto env = program_environment(home, refused.origin() + "/start.html");
  const auto log = home / "program.log";
  // The program runs inside the virtual display and its own bus, with the log file collecting both
  // output streams.
  Child app(under_virtual_display(), env, log);
  ASSERT_TRUE(app.started());

  auto dump_log = [&] { return read_text(log); };

  // The start page is on an origin the permission tables refuse: its calls
  // run nothing, even though its first load was exempt from the navigation
  // filter.
  auto refused_backup = report_json(refused, "refused-backup", 90s);
  // 90 s leaves room for the first start under the virtual display. A null report means the page
  // never ran, and the log is printed.
  ASSERT_FALSE(refused_backup.is_null()) << dump_log();
  EXPECT_EQ(refused_backup["ok"], false) << refused_backup;
  // Refused by the permission tables (the page script itself was there).
  EXPECT_NE(refused_backup.dump().find("não permitido"), std::string::npos) << refused_backup;
  EXPECT_EQ(report_json(refused, "refused-status")["ok"], false);
  EXPECT_EQ(report_json(refused, "refused-minimize")["ok"], false);

  // The loopback page of the local kind may call everything.
  EXPECT_FALSE(report_json(allowed, "main-loaded").is_null()) << dump_log();
  // The admitted page gets the real status: idle, with the build's current version.
  auto status = report_json(allowed, "status");
  EXPECT_EQ(status["ok"], true) << status;
  EXPECT_EQ(status["value"]["phase"], "idle");
  EXPECT_EQ(status["value"]["currentVersion"], "2.6.13");

  auto install = report_json(allowed, "install");
  EXPECT_EQ(install["ok"], false);
  EXPECT_EQ(install["value"], "A atualização ainda não está disponível.");

  auto backup = report_json(allowed, "backup");
  ASSERT_EQ(backup["ok"], true) << backup;
  const std::filesystem::path backup_path = backup["value"].get<std::string>();
  EXPECT_TRUE(std::filesystem::exists(backup_path)) << backup_path;
  EXPECT_EQ(backup_path.parent_path().filename(), "backups");

  auto unknown = report_json(allowed, "unknown");
  EXPECT_EQ(unknown["ok"], false);
  EXPECT_NE(unknown["value"].get<std::string>().find("desktop_foo"), std::string::npos);

  auto bad = report_json(allowed, "bad-argument");
  EXPECT_EQ(bad["ok"], false);
  EXPECT_NE(bad["value"].get<std::string>().find("\"url\""), std::string::npos) << bad;

  EXPECT_EQ(report_json(allowed, "app-name")["value"], "Kivrotan");

  // A message without the view's token runs nothing.
  auto forged = report_json(allowed, "forged");
  EXPECT_NE(forged.dump().find("recusada"), std::string::npos) << forged;
  // The forged message was refused. The backups folder holds only the single file from the real
  // backup call, so the forged backup did not run.
  size_t backups = 0;
  for (const auto& entry : std::filesystem::directory_iterator(backup_path.parent_path())) {
    (void)entry;
    ++backups;
  }
  EXPECT_EQ(backups, 1u);

  // Closing hides the window; the program goes on answering.
  EXPECT_EQ(report_json(allowed, "visible-before")["value"], true);
  EXPECT_EQ(report_json(allowed, "close")["ok"], true);
  auto after = report_json(allowed, "after-close");
  EXPECT_EQ(after["visible"]["value"], false) << after;
  EXPECT_EQ(after["status"]["ok"], true) << after;
  // The program still runs after the close, because closing hides the window instead of quitting.
  EXPECT_TRUE(app.running());

  // Launching again hands over to the running program, which shows its window.
  {
    // The second launch uses the same environment with the headless switch on. It must end with
    // status 0 after handing over to the running program.
    auto second_env = env;
    second_env["KIVROTAN_HEADLESS"] = "1";
    Child second({program.string()}, second_env, home / "second.log");
    ASSERT_TRUE(second.started());
    // The second launch gets up to 60 s to end. nullopt would mean it kept running.
    auto code = second.wait(60s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
  }
  // The main page checks visibility every 100 ms and reports only once the window is visible
  // again.
  EXPECT_EQ(report_json(allowed, "shown-again", 30s)["value"], true) << dump_log();

  // The refused navigation never loaded its page.
  EXPECT_FALSE(report_json(allowed, "still-here").is_null());
  // After the main page waited 2 s and reported, the blocked page still sent no report, so it
  // never loaded.
  EXPECT_FALSE(refused.wait_report("blocked-loaded", 500ms).has_value());
  EXPECT_TRUE(app.running()) << dump_log();

  // The program log is printed only when a check above failed.
  if (::testing::Test::HasFailure()) std::cerr << dump_log() << std::endl;
  app.stop();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

// With no tray host on the session bus (no StatusNotifier watcher) the
// indicator shows a fallback icon of its own; the program keeps running, with
// a home three folders below the temporary folder and the service's sign-in
// page (which does not answer here) as its start page, and nothing is
// reported by the sanitizers of a test build.
TEST(DesktopEndToEnd, TrayWithoutAHostKeepsTheProgramRunning) {
  if (auto why = reason_to_skip(); !why.empty()) GTEST_SKIP() << why;
  // Short names: where the home's folders fall among the allocations of
  // the icon lookup decides whether a read past the end of a list meets
  // another allocation or runs on into unmapped memory.
  std::string pattern = (std::filesystem::temp_directory_path() / "kvXXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path top = pattern;
  const auto home = top / "a" / "b";
  std::filesystem::create_directories(home);
  const auto log = top / "program.log";
  // The empty start URL is removed from the environment by Child, so the program falls back to its
  // built-in start page.
  Child app(under_virtual_display(), program_environment(home, ""), log);
  ASSERT_TRUE(app.started());
  // The tray and the window are made once the local server listens.
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  // Polls the log every 100 ms until the local server line appears, the program ends, or 90 s
  // pass.
  while (read_text(log).find("Servidor local:") == std::string::npos && app.running() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  ASSERT_NE(read_text(log).find("Servidor local:"), std::string::npos) << read_text(log);
  // The indicator falls back once it finds no host; give it time to draw.
  std::this_thread::sleep_for(5s);
  EXPECT_TRUE(app.running()) << read_text(log);
  const auto text = read_text(log);
  // Sanitizer findings show up in the log as "AddressSanitizer" or "runtime error" lines.
  EXPECT_EQ(text.find("AddressSanitizer"), std::string::npos) << text;
  EXPECT_EQ(text.find("runtime error"), std::string::npos) << text;
  app.stop();
  std::error_code ec;
  // Removes the home and the log together, since both sit under top.
  std::filesystem::remove_all(top, ec);
}

// Reports, on each start, the cookie and the stored value the page finds,
// and on the first start stores both (the cookie for a day).
const char* kRememberPage = R"JS(
(async function () {
  var start = new URLSearchParams(location.search).get('start');
  await report('found-' + start, { cookie: document.cookie, stored: localStorage.getItem('kv-painel') });
  if (start === '1') {
    document.cookie = 'kv-sessao=assinada; Max-Age=86400; Path=/; SameSite=Lax';
    localStorage.setItem('kv-painel', 'guardado');
    await report('stored', { cookie: document.cookie, stored: localStorage.getItem('kv-painel') });
  }
})();
)JS";

// Staff sign in to the web app once: a restart the next morning finds the
// sign-in cookie and the page's stored data again, kept in a private folder
// inside the program's data folder and nowhere else.
TEST(DesktopEndToEnd, WebAppSignInSurvivesARestart) {
  if (auto why = reason_to_skip(); !why.empty()) GTEST_SKIP() << why;
  LoopbackPageServer pages("127.0.0.1");
  ASSERT_TRUE(pages.ok());
  pages.set_page("/remember.html", std::string("<!doctype html><meta charset=utf-8><script>") + kPageHelpers +
                                       kRememberPage + "</script>");
  const auto home = unique_temp_dir("e2e-remember");
  // The program keeps its data in a folder named by the build identifier under XDG_DATA_HOME. The
  // main web view's storage sits in main-webview inside it.
  const auto data_dir = home / "data" / build::kIdentifier;
  const auto browsing = data_dir / "main-webview";

  {
    // On the first start the page finds nothing, then stores the cookie and the local value. The
    // block ends the program before its files are examined.
    Child first(under_virtual_display(), program_environment(home, pages.origin() + "/remember.html?start=1"),
                home / "first.log");
    ASSERT_TRUE(first.started());
    auto found = report_json(pages, "found-1", 90s);
    ASSERT_FALSE(found.is_null()) << read_text(home / "first.log");
    EXPECT_EQ(found["cookie"], "") << found;
    EXPECT_TRUE(found["stored"].is_null()) << found;
    auto stored = report_json(pages, "stored");
    EXPECT_EQ(stored["cookie"], "kv-sessao=assinada") << stored;
    // Give the engine time to write what the page stored.
    std::this_thread::sleep_for(3s);
  }

  // Kept in the data folder, in a folder only this user can enter.
  struct stat st {};
  // Only permission bits are compared: masking with 07777 drops the file type bits.
  ASSERT_EQ(::stat(browsing.c_str(), &st), 0) << browsing;
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // The cookie store and the web data folder both exist under main-webview.
  EXPECT_TRUE(std::filesystem::is_regular_file(browsing / "cookies.sqlite"));
  EXPECT_TRUE(std::filesystem::is_directory(browsing / "data"));
  // Not in folders named after the executable under the user's own
  // data and cache folders.
  EXPECT_FALSE(std::filesystem::exists(home / "data" / "kivrotan"));
  EXPECT_FALSE(std::filesystem::exists(home / "cache" / "kivrotan"));

  {
    // The second start reads with start=2, so it only reports what the first start left behind.
    Child second(under_virtual_display(), program_environment(home, pages.origin() + "/remember.html?start=2"),
                 home / "second.log");
    ASSERT_TRUE(second.started());
    auto found = report_json(pages, "found-2", 90s);
    ASSERT_FALSE(found.is_null()) << read_text(home / "second.log");
    EXPECT_EQ(found["cookie"], "kv-sessao=assinada") << found;
    EXPECT_EQ(found["stored"], "guardado") << found;
  }
  // Both starts' logs are printed when any check failed.
  if (::testing::Test::HasFailure()) std::cerr << read_text(home / "first.log") << read_text(home / "second.log");
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

// Tries every way a page can take the main frame to an about: page; each is
// refused before it happens, so the page (and this script) lives on. Frames
// inside the page still load their own about:blank and srcdoc documents.
const char* kStayPage = R"JS(
(async function () {
  window.kvMarca = 'viva';
  var framed = document.createElement('iframe');
  var framedLoaded = new Promise(function (r) { framed.onload = r; });
  framed.srcdoc = '<p>quadro</p>';
  document.body.appendChild(framed);
  var blank = document.createElement('iframe');
  var blankLoaded = new Promise(function (r) { blank.onload = r; });
  document.body.appendChild(blank);
  await Promise.race([Promise.all([framedLoaded, blankLoaded]), sleep(10000)]);
  await report('frames', { srcdoc: framed.contentDocument ? framed.contentDocument.body.textContent : null,
                           blank: blank.contentWindow ? blank.contentWindow.location.href : null });
  var later = document.createElement('iframe');
  document.body.appendChild(later);
  var laterLoaded = new Promise(function (r) { later.onload = r; });
  later.srcdoc = '<p>depois</p>';
  await Promise.race([laterLoaded, sleep(10000)]);
  await report('later-frame', later.contentDocument ? later.contentDocument.body.textContent : null);
  var tries = {
    'location': function () { location.href = 'about:blank'; },
    'assign-srcdoc': function () { location.assign('about:srcdoc'); },
    'replace': function () { location.replace('about:blank#x'); },
    'link': function () {
      var a = document.createElement('a');
      a.href = 'about:blank';
      a.textContent = 'sair';
      document.body.appendChild(a);
      a.click();
    },
    'script': function () { window.open('about:blank', '_self'); },
  };
  for (var name in tries) {
    tries[name]();
    await sleep(1500);
    await report('after-' + name, { href: location.href, marca: window.kvMarca });
  }
  await sleep(1500);
  await report('settled', { href: location.href, marca: window.kvMarca });
})();
)JS";

// The page reports each navigation attempt 1.5 s after making it. If the main frame had been
// replaced, the report would carry another href or lose the kvMarca global set at the start.
TEST(DesktopEndToEnd, AboutPagesNeverReplaceTheMainFrame) {
  if (auto why = reason_to_skip(); !why.empty()) GTEST_SKIP() << why;
  LoopbackPageServer pages("127.0.0.1");
  ASSERT_TRUE(pages.ok());
  pages.set_page("/stay.html", std::string("<!doctype html><meta charset=utf-8><body><script>") + kPageHelpers +
                                   kStayPage + "</script></body>");
  const auto home = unique_temp_dir("e2e-about");
  Child app(under_virtual_display(), program_environment(home, pages.origin() + "/stay.html"), home / "program.log");
  ASSERT_TRUE(app.started());

  auto frames = report_json(pages, "frames", 90s);
  ASSERT_FALSE(frames.is_null()) << read_text(home / "program.log");
  EXPECT_EQ(frames["srcdoc"], "quadro") << frames;
  // Child frames still load about:blank and srcdoc, including a srcdoc set after the frame is
  // already in the document.
  EXPECT_EQ(frames["blank"], "about:blank") << frames;
  EXPECT_EQ(report_json(pages, "later-frame"), "depois");
  for (const char* way : {"location", "assign-srcdoc", "replace", "link", "script", "settled"}) {
    SCOPED_TRACE(way);
    // Reports are keyed after-<way>, except settled, which has no prefix.
    auto after = report_json(pages, way == std::string("settled") ? way : std::string("after-") + way);
    EXPECT_EQ(after["href"], pages.origin() + "/stay.html") << after;
    EXPECT_EQ(after["marca"], "viva") << after;
  }
  // The program log is printed only when a check failed.
  if (::testing::Test::HasFailure()) std::cerr << read_text(home / "program.log");
  app.stop();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

// The main page picks a store, places its WhatsApp view and switches the
// assistant on once the view reports a login; then it watches the status.
std::string whatsapp_main_page() {
  // Checks the status up to 900 × 100 ms for a connected, ready engine. It then turns the
  // assistant on and checks up to 1200 × 100 ms for a paused chat. Last, it waits for the test to
  // serve /go before switching stores.
  return std::string("<!doctype html><html><head><meta charset=utf-8><script>") + kPageHelpers + R"JS(
(async function () {
  await report('main-loaded', location.href);
  await report('set-store', await attempt('desktop_whatsapp_set_store', { slug: 'pizzaria-teste', name: 'Pizzaria Teste' }));
  await report('embed', await attempt('desktop_whatsapp_embed',
    { panelId: 'painel', frame: { x: 0, y: 40, width: 900, height: 600 } }));
  var status;
  for (var i = 0; i < 900; i++) {
    status = await attempt('desktop_whatsapp_status');
    if (status.ok && status.value.connected && status.value.engineReady) break;
    await sleep(100);
  }
  await report('connected', status);
  await report('assistant', await attempt('desktop_whatsapp_set_assistant', { enabled: true }));
  for (var j = 0; j < 1200; j++) {
    status = await attempt('desktop_whatsapp_status');
    if (status.ok && status.value.pausedChatsCount >= 1) break;
    await sleep(100);
  }
  await report('paused', status);
  // The test lets the page go on once the WhatsApp page has finished.
  for (var k = 0; k < 1200; k++) {
    var go = await fetch('/go').then(function (r) { return r.ok; }, function () { return false; });
    if (go) break;
    await sleep(100);
  }
  // Another store: this store's view is closed.
  await report('switched', await attempt('desktop_whatsapp_set_store', { slug: 'outra-loja', name: 'Outra' }));
  await sleep(1000);
  await report('after-switch', await attempt('desktop_whatsapp_status'));
})();
</script></head><body>painel</body></html>)JS";
}

// WhatsApp Web as the view sees it: the page kit's globals, one customer
// who greets the store, and then a person of the store who answers.
std::string fake_whatsapp_page() {
  // The fake page records the kit error the program left and removes it. It reports each send as
  // sent-N and echoes the sent message back 20 ms later as the store's own. After load, it waits
  // for the assistant pill and sends a customer greeting. Once the echo window has passed, it
  // sends a store person's reply and a second customer message, then reports the number of sends
  // and the status bar text.
  return std::string("<!doctype html><html><head><meta charset=utf-8><script>") + kPageHelpers + R"JS(
var kitError = window.__KIVROTAN_WPP_ERR__ || null;
// The real kit cannot start on this page; the page stands in for it.
delete window.__KIVROTAN_WPP_ERR__;
var handlers = {};
var sent = [];
function emit(name, arg) { (handlers[name] || []).forEach(function (cb) { cb(arg); }); }
var CUSTOMER = '5511988887777@c.us';
window.WPP = {
  version: 'teste',
  on: function (name, cb) { (handlers[name] = handlers[name] || []).push(cb); },
  loader: { loaderType: 'teste', isReady: true, onReady: function (cb) { setTimeout(cb, 0); } },
  conn: { isAuthenticated: function () { return true; }, isMainReady: function () { return true; } },
  chat: {
    getActiveChat: function () { return null; },
    markIsComposing: function () { return Promise.resolve(); },
    sendTextMessage: function (chatId, text, options) {
      sent.push(text);
      report('sent-' + sent.length, { chatId: chatId, text: text, options: options });
      var id = { _serialized: 'true_' + chatId + '_BOT' + sent.length, fromMe: true, remote: chatId };
      // WhatsApp Web reports the sent message back as a new own message.
      setTimeout(function () { emit('chat.new_message', { id: id, to: chatId, from: 'me@c.us', type: 'chat', body: text }); }, 20);
      return Promise.resolve({ id: id });
    }
  }
};
var n = 0;
function message(fromMe, body) {
  n += 1;
  return { id: { _serialized: (fromMe ? 'true_' : 'false_') + CUSTOMER + '_M' + n, fromMe: fromMe, remote: CUSTOMER },
           from: fromMe ? 'me@c.us' : CUSTOMER, to: fromMe ? CUSTOMER : 'me@c.us', type: 'chat', body: body };
}
window.addEventListener('DOMContentLoaded', async function () {
  await report('wa-loaded', { kitError: kitError, bridge: !!window.__KIVROTAN_WA_BRIDGE__, invoke: !!window.__KIVROTAN__ });
  await sleep(4000);
  for (var i = 0; i < 900; i++) {
    var pill = document.getElementById('kt-bot-pill');
    if (pill && pill.textContent.indexOf('Robô ativo') === 0) break;
    await sleep(100);
  }
  await report('wa-assistant-on', document.getElementById('kt-bot-pill').textContent);
  emit('chat.new_message', message(false, 'Oi, boa noite!'));
  for (var j = 0; j < 300 && sent.length < 1; j++) await sleep(100);
  // Past the 4 s in which the chat's own messages count as the assistant's.
  await sleep(5000);
  // A person of the store answers in the chat: the assistant leaves it.
  emit('chat.new_message', message(true, 'Boa noite! Aqui é a Ana, já te atendo.'));
  await sleep(1500);
  emit('chat.new_message', message(false, 'oi'));
  await sleep(5000);
  await report('wa-done', { sent: sent.length, bar: document.getElementById('kivrotan-wa-bar').textContent });
});
</script></head><body><div id="app"><div id="pane-side"></div></div></body></html>)JS";
}

// The build must name a loopback https origin for WhatsApp Web with a certificate path. The test
// serves a fake WhatsApp page there and checks that the greeting gets one reply and that a
// person's reply pauses the chat.
TEST(DesktopEndToEnd, WhatsAppGreetingIsAnsweredAndAPersonPausesTheChat) {
  if (auto why = reason_to_skip(); !why.empty()) GTEST_SKIP() << why;
  if (!on_path("openssl")) GTEST_SKIP() << "openssl missing";
  const auto origins = config::built_in_origins();
  const auto wa = config::parse_page_url(origins.whatsapp_web);
  const std::filesystem::path certificate = build::kWhatsAppTrustedCertificate;
  // Skips unless every origin is loopback, the WhatsApp origin is https with an explicit port, and
  // the build names a certificate file.
  if (!is_loopback_origin(origins.web_app) || !is_loopback_origin(origins.update) || !wa || wa->scheme != "https" ||
      !is_loopback_origin(origins.whatsapp_web) || wa->port.empty() || certificate.empty())
    GTEST_SKIP() << "this build has no loopback https WhatsApp origin with a test certificate (configure with "
                    "-DKIVROTAN_WHATSAPP_ORIGIN=https://127.0.0.3:<port> "
                    "-DKIVROTAN_WHATSAPP_TEST_CERTIFICATE=<file>)";

  // A certificate of the moment for the fake WhatsApp Web host.
  std::filesystem::create_directories(certificate.parent_path());
  const auto key = std::filesystem::path(certificate.string() + ".key");
  const auto home = unique_temp_dir("e2e-wa");
  {
    // openssl writes a new self-signed RSA certificate valid for two days, with the host as both
    // common name and IP subject alternative name. The certificate goes to the path the build
    // names and the key beside it with ".key".
    Child openssl({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                   "/CN=" + wa->host, "-addext", "subjectAltName=IP:" + wa->host, "-keyout", key.string(), "-out",
                   certificate.string()},
                  {}, home / "openssl.log");
    ASSERT_TRUE(openssl.started());
    auto code = openssl.wait(60s);
    // Runs to completion first, so the certificate exists before the server and the program start.
    ASSERT_TRUE(code.has_value() && *code == 0) << "openssl failed";
  }

  LoopbackPageServer main_pages("127.0.0.1");
  // The https server listens on the WhatsApp origin's host and port with the new certificate and
  // key.
  LoopbackPageServer whatsapp(wa->host, std::stoi(wa->port), certificate, key);
  ASSERT_TRUE(main_pages.ok());
  ASSERT_TRUE(whatsapp.ok()) << "cannot serve " << origins.whatsapp_web;
  main_pages.set_page("/whatsapp.html", whatsapp_main_page());
  whatsapp.set_page("/", fake_whatsapp_page());

  const auto env = program_environment(home, main_pages.origin() + "/whatsapp.html");
  const auto log = home / "program.log";
  Child app(under_virtual_display(), env, log);
  ASSERT_TRUE(app.started());
  // Gathers the program log plus every whatsapp-bot.log found under the data folder.
  auto dump_log = [&] {
    std::stringstream ss;
    ss << std::ifstream(log).rdbuf() << "\n--- whatsapp-bot.log ---\n";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home / "data")) {
      if (entry.path().filename() == "whatsapp-bot.log") ss << std::ifstream(entry.path()).rdbuf();
    }
    return ss.str();
  };

  // 90 s covers the program's start before the first report.
  EXPECT_EQ(report_json(main_pages, "set-store", 90s)["ok"], true) << dump_log();
  auto embed = report_json(main_pages, "embed");
  EXPECT_EQ(embed["ok"], true) << embed;
  auto loaded = report_json(whatsapp, "wa-loaded", 60s);
  // The view received both the bridge global and the invoke function.
  EXPECT_EQ(loaded["bridge"], true) << loaded << dump_log();
  EXPECT_EQ(loaded["invoke"], true) << loaded;
  auto connected = report_json(main_pages, "connected", 120s);
  EXPECT_EQ(connected["value"]["connected"], true) << connected << dump_log();
  EXPECT_EQ(report_json(main_pages, "assistant")["value"], true);
  // rfind at position 0 returning 0 means the pill text starts with the expected text.
  EXPECT_EQ(report_json(whatsapp, "wa-assistant-on", 120s).get<std::string>().rfind("Robô ativo", 0), 0u);

  // The customer's greeting gets the store's menu reply.
  auto sent = report_json(whatsapp, "sent-1", 60s);
  // The reply went to the customer who greeted.
  EXPECT_EQ(sent["chatId"], "5511988887777@c.us") << sent << dump_log();
  const std::string reply = sent["text"].is_string() ? sent["text"].get<std::string>() : "";
  EXPECT_NE(reply.find("Olá! Aqui é o assistente da Pizzaria Teste."), std::string::npos) << reply;
  EXPECT_NE(reply.find("/delivery/pizzaria-teste"), std::string::npos) << reply;
  // The reply was sent with markIsRead set.
  EXPECT_EQ(sent["options"]["markIsRead"], true);

  // The person's reply paused that chat, and the next greeting got nothing.
  auto paused = report_json(main_pages, "paused", 120s);
  // One chat is paused and one message was handled, so the customer's second message after the
  // person's reply got no answer.
  EXPECT_EQ(paused["value"]["pausedChatsCount"], 1) << paused << dump_log();
  EXPECT_EQ(paused["value"]["handledCount"], 1) << paused;
  auto done = report_json(whatsapp, "wa-done", 60s);
  // The fake page counted exactly one send.
  EXPECT_EQ(done["sent"], 1) << done << dump_log();
  // Serving /go releases the main page, which polls it every 100 ms. The store switch, which
  // closes the view, therefore happens only after the fake page has sent its last report.
  main_pages.set_page("/go", "1");

  // Switching stores closes the view; the program goes on.
  EXPECT_EQ(report_json(main_pages, "switched")["ok"], true);
  auto after = report_json(main_pages, "after-switch");
  // After the switch the view is closed and the status carries the new store's name.
  EXPECT_EQ(after["value"]["open"], false) << after;
  EXPECT_EQ(after["value"]["storeName"], "Outra") << after;

  const std::string everything = dump_log();
  // The bot log must record the pause for this customer.
  EXPECT_NE(everything.find("Auto-paused chat after manual operator reply: 5511988887777@c.us"), std::string::npos)
      << everything;
  EXPECT_TRUE(app.running()) << everything;
  if (::testing::Test::HasFailure()) std::cerr << everything << std::endl;
  app.stop();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

}  // namespace
}  // namespace kv::testing
