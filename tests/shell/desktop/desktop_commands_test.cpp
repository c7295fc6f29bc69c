/*
 * Drives the desktop command handler through DesktopFixture. call sends a command name with JSON
 * arguments, and optionally a page URL and view label, then returns ok, the answer as JSON text
 * and value() as parsed JSON. The fixture's fake platform records window state, notifications,
 * opened targets and a quit request. app holds replaceable bodies for print and WhatsApp commands,
 * which a test sets before calling. The tests cover window commands, backups into the data folder,
 * external links, updates, argument checks, the access check on page origin and view, and the
 * counts of the command table.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "config/service_origins.h"
#include "desktop_fixture.h"
#include "shell/desktop/desktop_invoke_handler.h"
#include "shell/desktop/window_commands.h"

namespace kv::testing {
namespace {

using nlohmann::json;

using DesktopCommands = DesktopFixture;

// Each close hides the window, but the tray notice is sent only on the first close. The assistant
// disable hook runs on every close.
TEST_F(DesktopCommands, CloseHidesEveryTimeAndSaysSoOnce) {
  int assistant_off = 0;
  // Counts calls to the disable hook, so two closes must give 2.
  app->whatsapp.disable_assistant = [&] { ++assistant_off; };
  auto first = call("desktop_close");
  EXPECT_TRUE(first.ok);
  // A command with no result answers JSON null.
  EXPECT_EQ(first.json, "null");
  EXPECT_FALSE(platform.main()->visible);
  ASSERT_EQ(platform.notifications.size(), 1u);
  EXPECT_EQ(platform.notifications[0].first, "Kivrotan continua ativo na bandeja");
  EXPECT_EQ(platform.notifications[0].second,
            "Você segue recebendo chamados e pedidos em tempo real. Clique no ícone na bandeja para abrir "
            "novamente.");

  // Shown again by hand so the second close has a window to hide.
  platform.main()->visible = true;
  EXPECT_TRUE(call("desktop_close").ok);
  EXPECT_FALSE(platform.main()->visible);
  // Still one notification, so the notice is not sent again.
  EXPECT_EQ(platform.notifications.size(), 1u);
  EXPECT_EQ(assistant_off, 2);
}

TEST_F(DesktopCommands, ClosingTheWindowHidesItInstead) {
  // The window system's close (Alt+F4, a page's close) goes through the
  // close request, which hides the window; the process goes on.
  platform.main()->request_close();
  EXPECT_FALSE(platform.main()->visible);
  EXPECT_EQ(platform.notifications.size(), 1u);
  // The platform is never asked to quit, so the process stays alive behind the tray.
  EXPECT_FALSE(platform.quit_called);
  // show_main_window makes the window visible and focuses it, and the focus is the last action the
  // fake window records.
  show_main_window(*app);
  EXPECT_TRUE(platform.main()->visible);
  EXPECT_EQ(platform.main()->log.back(), "focus");
}

// With the notifier failing, close still succeeds and hides the window. tray_notice_shown is set
// even though the notice could not be sent.
TEST_F(DesktopCommands, NoticeFailureIsNotFatal) {
  platform.fail_notify = true;
  auto a = call("desktop_close");
  EXPECT_TRUE(a.ok);
  EXPECT_FALSE(platform.main()->visible);
  EXPECT_TRUE(state->tray_notice_shown.load());
}

// Toggles answer the new state as a JSON boolean, and the queries answer the current one.
TEST_F(DesktopCommands, WindowQueriesAndToggles) {
  FakeWindow& w = *platform.main();
  w.maximized = false;
  w.fullscreen = false;
  EXPECT_EQ(call("desktop_is_maximized").json, "false");
  EXPECT_EQ(call("desktop_toggle_maximize").json, "true");
  EXPECT_TRUE(w.maximized);
  EXPECT_EQ(call("desktop_is_maximized").json, "true");
  EXPECT_EQ(call("desktop_toggle_maximize").json, "false");
  EXPECT_FALSE(w.maximized);

  // Full screen: toggling maximize leaves full screen without maximizing.
  EXPECT_EQ(call("desktop_toggle_fullscreen").json, "true");
  EXPECT_EQ(call("desktop_is_fullscreen").json, "true");
  // Toggling maximize while full screen answers false and leaves both full screen and maximized
  // off: fullscreen true, then toggle_maximize, gives fullscreen false and maximized false.
  EXPECT_EQ(call("desktop_toggle_maximize").json, "false");
  EXPECT_FALSE(w.fullscreen);
  EXPECT_FALSE(w.maximized);
  EXPECT_EQ(call("desktop_toggle_fullscreen").json, "true");
  // Two full-screen toggles in a row return the window to its windowed state.
  EXPECT_EQ(call("desktop_toggle_fullscreen").json, "false");

  EXPECT_EQ(call("desktop_minimize").json, "null");
  EXPECT_TRUE(w.minimized);
}

// When the fake window cannot report its state, each query reads as false. Each toggle then starts
// from "not maximized" or "not full screen" and answers true.
TEST_F(DesktopCommands, FailedQueriesCountAsNo) {
  FakeWindow& w = *platform.main();
  w.queries_fail = true;
  EXPECT_EQ(call("desktop_is_maximized").json, "false");
  EXPECT_EQ(call("desktop_is_fullscreen").json, "false");
  EXPECT_EQ(call("desktop_toggle_maximize").json, "true");
  EXPECT_EQ(call("desktop_toggle_fullscreen").json, "true");
}

// The answer is the path of the new backup file. The file lies in a backups folder directly inside
// the fixture's data folder and exists on disk.
TEST_F(DesktopCommands, BackupAnswersTheFilePath) {
  auto a = call("desktop_backup_db");
  ASSERT_TRUE(a.ok) << a.json;
  std::filesystem::path path = a.value().get<std::string>();
  EXPECT_EQ(path.parent_path(), dir / "backups");
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(DesktopCommands, BackupFailureIsAnsweredWithItsText) {
  // A file where the backups folder should be.
  { std::ofstream(dir / "backups") << "x"; }
  auto a = call("desktop_backup_db");
  EXPECT_FALSE(a.ok);
  // The failure answer is the error text, and it begins with the fixed prefix for folder creation.
  EXPECT_TRUE(a.value().get<std::string>().starts_with("Falha ao criar pasta de backups")) << a.json;
}

TEST_F(DesktopCommands, OpenDataDirOpensTheFolderItself) {
  EXPECT_EQ(call("desktop_open_data_dir").json, "null");
  ASSERT_EQ(platform.opened.size(), 1u);
  // The fake platform records folder opens with a "folder:" prefix, which keeps them apart from
  // opened URLs.
  EXPECT_EQ(platform.opened[0], "folder:" + dir.string());
}

// Only the https address reaches the platform. mailto, file and an uppercase HTTP scheme are
// dropped silently, and each call still answers null rather than an error.
TEST_F(DesktopCommands, OpenExternalOnlyOpensWebAddresses) {
  EXPECT_EQ(call("desktop_open_external", {{"url", "https://example.com/a"}}).json, "null");
  EXPECT_EQ(call("desktop_open_external", {{"url", "mailto:a@b.c"}}).json, "null");
  EXPECT_EQ(call("desktop_open_external", {{"url", "file:///etc/passwd"}}).json, "null");
  EXPECT_EQ(call("desktop_open_external", {{"url", "HTTP://example.com"}}).json, "null");
  EXPECT_EQ(platform.opened, (std::vector<std::string>{"https://example.com/a"}));
}

TEST_F(DesktopCommands, UpdateStatusAndInstall) {
  auto status = call("desktop_update_status");
  ASSERT_TRUE(status.ok);
  // The status is idle with no pending version, and currentVersion comes from the build.
  EXPECT_EQ(status.json, R"({"phase":"idle","version":null,"currentVersion":"2.6.13"})");

  auto install = call("desktop_install_update");
  EXPECT_FALSE(install.ok);
  // Installing before an update is ready fails with a fixed text and leaves the status unchanged.
  EXPECT_EQ(install.value(), "A atualização ainda não está disponível.");
  EXPECT_EQ(call("desktop_update_status").json, status.json);

  // The check runs on a worker and answers from there.
  auto check = call("desktop_check_update");
  ASSERT_TRUE(check.ok) << check.json;
  // In this fixture the check finds nothing new, so its answer equals the idle status.
  EXPECT_EQ(check.json, status.json);
}

// Each bad argument fails before any body runs. The error names the command and quotes the
// argument; for example, desktop_open_external without url gives text containing both
// desktop_open_external and "url".
TEST_F(DesktopCommands, ArgumentErrorsNameTheCommandAndArgumentAndRunNothing) {
  std::atomic<int> printed{0};
  // Counts runs of the print test body. Only the valid call at the end may raise it.
  app->print.test = [&](const std::string&, const std::string&) -> CommandResult {
    ++printed;
    return std::string("null");
  };
  app->whatsapp.set_assistant = [&](bool) -> CommandResult { return std::string("true"); };
  // Answers which branch it received, so the test can tell whether a frame reached the body.
  app->whatsapp.layout = [&](const std::string&, const std::optional<json>& frame, bool) -> CommandResult {
    return std::string(frame ? "\"frame\"" : "\"none\"");
  };
  // The cases cover missing, null and wrongly typed values, and a station outside the accepted set
  // ("COPA") reported as station. A frame with only x is reported as frame, and a null frame
  // without obscured is reported as obscured.
  struct Case {
    const char* command;
    json args;
    const char* argument;
  } cases[] = {
      {"desktop_open_external", json::object(), "url"},
      {"desktop_open_external", {{"url", nullptr}}, "url"},
      {"desktop_open_external", {{"url", 42}}, "url"},
      {"desktop_print_test", {{"station", "BAR"}}, "printer"},
      {"desktop_print_test", {{"printer", "P1"}}, "station"},
      {"desktop_print_test", {{"station", "COPA"}, {"printer", "P1"}}, "station"},
      {"desktop_whatsapp_set_assistant", {{"enabled", "sim"}}, "enabled"},
      {"desktop_whatsapp_set_assistant", json::object(), "enabled"},
      {"desktop_whatsapp_layout", {{"panelId", "p"}, {"frame", {{"x", 1}}}, {"obscured", false}}, "frame"},
      {"desktop_whatsapp_layout", {{"panelId", "p"}, {"frame", nullptr}}, "obscured"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    auto a = call(c.command, c.args);
    EXPECT_FALSE(a.ok);
    const std::string text = a.value().get<std::string>();
    EXPECT_NE(text.find(c.command), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("\"") + c.argument + "\""), std::string::npos) << text;
  }
  // Across all failing cases no print body ran and nothing was opened.
  EXPECT_EQ(printed.load(), 0);
  EXPECT_TRUE(platform.opened.empty());

  // A frame may be null (or left out) when hiding the view.
  EXPECT_EQ(call("desktop_whatsapp_layout", {{"panelId", "p"}, {"frame", nullptr}, {"obscured", true}}).json,
            "\"none\"");
  // A complete frame, including a fractional width, reaches the body and selects its frame branch.
  EXPECT_EQ(call("desktop_whatsapp_layout",
                 {{"panelId", "p"}, {"frame", {{"x", 1}, {"y", 2}, {"width", 3.5}, {"height", 4}}}, {"obscured", false}})
                .json,
            "\"frame\"");
  // "COZINHA" is an accepted station, so this call runs the body exactly once.
  EXPECT_EQ(call("desktop_print_test", {{"station", "COZINHA"}, {"printer", "P1"}}).json, "null");
  EXPECT_EQ(printed.load(), 1);
}

// Unless the test sets a body, each of these names fails with the same text as an unknown command:
// the fixed prefix followed by the name, even when a workspace argument is given.
TEST_F(DesktopCommands, CommandsWithoutTheirBodiesYetAreRefusedAsUnknown) {
  for (const char* name : {"desktop_print_settings", "desktop_print_save_station", "desktop_print_orders",
                           "desktop_print_test", "desktop_print_list", "desktop_whatsapp_status",
                           "desktop_whatsapp_set_assistant", "desktop_whatsapp_set_store",
                           "desktop_whatsapp_layout", "desktop_whatsapp_embed"}) {
    auto a = call(name, {{"workspace", "w"}});
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.value(), "Comando desconhecido: " + std::string(name));
  }
}

// A task body runs on a worker. An exception thrown there becomes a failed answer whose value is
// the exception's message.
TEST_F(DesktopCommands, TaskBodiesAnswerFromWorkersAndFailuresBecomeTheirText) {
  app->print.list = []() -> CommandResult { throw std::runtime_error("impressora sumiu"); };
  auto a = call("desktop_print_list");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value(), "impressora sumiu");

  // The orders body echoes the workspace and the number of tickets, so the test sees what the
  // handler passes on after checking the tickets.
  app->print.orders = [](DesktopState&, const std::string& workspace, const json& tickets) -> CommandResult {
    return value_json(json{{"workspace", workspace}, {"count", tickets.size()}});
  };
  json ticket = {{"station", "BAR"},
                 {"reference", "Mesa 4"},
                 {"items",
                  {{{"id", "i1"}, {"createdAt", "2026-01-01T00:00:00.000Z"}, {"quantity", 2},
                    {"description", "Água"}, {"notes", ""}}}}};
  // One ticket with one well-formed item passes the check, and the body answers count 1.
  auto ok = call("desktop_print_orders", {{"workspace", "loja"}, {"tickets", {ticket}}});
  ASSERT_TRUE(ok.ok) << ok.json;
  EXPECT_EQ(ok.value()["count"], 1);
  json bad = ticket;
  // A negative item quantity makes the whole call fail.
  bad["items"][0]["quantity"] = -1;
  EXPECT_FALSE(call("desktop_print_orders", {{"workspace", "loja"}, {"tickets", {bad}}}).ok);
}

// The bridge body receives the calling view's label together with the request. The page URL is the
// built-in WhatsApp Web origin with a trailing slash.
TEST_F(DesktopCommands, TheBridgeGetsTheCallingViewLabel) {
  std::string seen;
  app->whatsapp.bridge = [&](const std::string& view, const json& request) -> CommandResult {
    seen = view;
    return value_json(request["action"]);
  };
  const std::string whatsapp = config::built_in_origins().whatsapp_web + "/";
  auto a = call("desktop_whatsapp_bridge", {{"request", {{"action", "heartbeat"}}}}, whatsapp, "whatsapp-loja");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(seen, "whatsapp-loja");
  EXPECT_EQ(a.json, "\"heartbeat\"");
  // An unknown action is an argument error; nothing runs.
  seen.clear();
  EXPECT_FALSE(call("desktop_whatsapp_bridge", {{"request", {{"action", "apagar"}}}}, whatsapp, "whatsapp-loja").ok);
  EXPECT_TRUE(seen.empty());
  // The same page in a view of another name, or the WhatsApp origin in the
  // main view, is refused.
  EXPECT_FALSE(call("desktop_whatsapp_bridge", {{"request", {{"action", "log"}}}}, whatsapp, "WhatsApp-loja").ok);
  // The label is compared exactly, so "WhatsApp-loja" above was refused. The main label is refused
  // even when the page is on the WhatsApp origin.
  EXPECT_FALSE(call("desktop_whatsapp_bridge", {{"request", {{"action", "log"}}}}, whatsapp, "main").ok);
  EXPECT_TRUE(seen.empty());
  // From the main view it is always refused and nothing runs.
  seen.clear();
  // With no URL or view given, call uses the main view, and the bridge refuses it.
  auto refused = call("desktop_whatsapp_bridge", {{"request", {{"action", "heartbeat"}}}});
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(seen.empty());
}

// Every call passes the access check first; a refused one runs nothing.
TEST_F(DesktopCommands, RefusedPagesRunNothing) {
  struct Case {
    const char* url;
    const char* view;
  } refused[] = {
      {"https://127.0.0.1:47820/painel", "main"},
      {"https://localhost/", "main"},
      {"http://192.168.0.2:47820/", "main"},
      {"http://127.0.0.2:47820/", "main"},
      {"https://web.whatsapp.com/", "whatsapp-loja"},
      {"file:///tmp/x.html", "main"},
      {"", "main"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.url);
    // Made visible before each case, so a close that got through would show as a hidden window.
    platform.main()->visible = true;
    auto a = call("desktop_close", json::object(), c.url, c.view);
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(platform.main()->visible);
    EXPECT_FALSE(call("desktop_backup_db", json::object(), c.url, c.view).ok);
  }
  // No backups folder exists, so no backup ran for any refused page, and no close reached the tray
  // notice.
  EXPECT_FALSE(std::filesystem::exists(dir / "backups"));
  EXPECT_TRUE(platform.notifications.empty());

  // Names that are no command at all, or differ in case.
  for (const char* name : {"desktop_foo", "Desktop_close", "desktop_close ", ""}) {
    // Name lookup is exact: an unknown name, a different case, a trailing space or an empty name
    // all fail.
    auto a = call(name);
    EXPECT_FALSE(a.ok) << name;
  }
  EXPECT_TRUE(platform.main()->visible);
}

TEST_F(DesktopCommands, AdmittedFromTheLocalAndLoopbackPages) {
  for (const char* url : {"http://127.0.0.1:47820/painel/pdv", "http://localhost:5173/", "http://127.0.0.1:1/x?y#z"}) {
    EXPECT_TRUE(call("desktop_update_status", json::object(), url).ok) << url;
  }
}

// The table holds 23 names: 15 of kind Inline and the other 8 of the other kind. Lookup of a
// misspelled or uppercase name gives nullptr.
TEST(DesktopCommandTable, TwentyThreeNamesFifteenInline) {
  int inline_count = 0, task_count = 0;
  for (const char* name :
       {"desktop_close", "desktop_minimize", "desktop_is_maximized", "desktop_is_fullscreen",
        "desktop_toggle_maximize", "desktop_toggle_fullscreen", "desktop_open_data_dir", "desktop_backup_db",
        "desktop_open_external", "desktop_update_status", "desktop_check_update", "desktop_install_update",
        "desktop_print_settings", "desktop_print_save_station", "desktop_print_orders", "desktop_print_test",
        "desktop_print_list", "desktop_whatsapp_status", "desktop_whatsapp_set_assistant",
        "desktop_whatsapp_set_store", "desktop_whatsapp_layout", "desktop_whatsapp_embed",
        "desktop_whatsapp_bridge"}) {
    const CommandInfo* info = find_desktop_command(name);
    ASSERT_NE(info, nullptr) << name;
    (info->kind == CommandKind::Inline ? inline_count : task_count)++;
  }
  EXPECT_EQ(inline_count, 15);
  EXPECT_EQ(task_count, 8);
  EXPECT_EQ(find_desktop_command("desktop_foo"), nullptr);
  EXPECT_EQ(find_desktop_command("DESKTOP_CLOSE"), nullptr);
}

}  // namespace
}  // namespace kv::testing
