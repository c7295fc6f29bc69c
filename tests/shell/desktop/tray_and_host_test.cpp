/*
 * Exercises the desktop shell that DesktopFixture builds over the fake platform. It covers the
 * tray's tooltip, items and handlers; the main window's spec and open sequence; start-up failures
 * when the tray or window cannot be built; and the host operations a page calls for title-bar
 * control, app facts, notifications and opening URLs. Each test reads back the state the fake
 * platform records, such as the window log, visibility, scripts, opened targets, notifications and
 * the quit code.
 */
#include <gtest/gtest.h>

#include "config/host_operations.h"
#include "desktop_fixture.h"
#include "shell/desktop/desktop_shell.h"
#include "shell/desktop/tray_menu.h"
#include "shell/desktop/window_commands.h"

namespace kv::testing {
namespace {

using nlohmann::json;
namespace op = config::host_op;

using TrayMenu = DesktopFixture;

TEST_F(TrayMenu, SixItemsOpenFirstMiddleClickOpens) {
  ASSERT_TRUE(platform.tray);
  const auto& tray = *platform.tray;
  EXPECT_EQ(tray.tooltip, "Kivrotan — Ativo em segundo plano");
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& i : tray.items) items.emplace_back(i.id, i.label);
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{
                       {"open", "Abrir Kivrotan"},
                       {"whatsapp", "Abrir WhatsApp da Loja"},
                       {"sync", "Atualizar agora"},
                       {"backup", "Fazer backup"},
                       {"folder", "Abrir pasta de backups"},
                       {"quit", "Sair do Kivrotan"},
                   }));
  // secondary_item names the item run by the tray's other click; here that is "open".
  EXPECT_EQ(tray.secondary_item, "open");
}

TEST_F(TrayMenu, OpenBringsTheHiddenWindowBack) {
  // desktop_close hides the main window rather than quitting.
  desktop_close(*app);
  ASSERT_FALSE(platform.main()->visible);
  platform.main()->minimized = true;
  // "open" shows and unminimizes the window, and focus is the last step logged.
  platform.tray->on_item("open");
  EXPECT_TRUE(platform.main()->visible);
  EXPECT_FALSE(platform.main()->minimized);
  EXPECT_EQ(platform.main()->log.back(), "focus");
  desktop_close(*app);
  // Activating the tray icon also brings the hidden window back.
  platform.tray->on_activate();
  EXPECT_TRUE(platform.main()->visible);
}

TEST_F(TrayMenu, WhatsAppSyncFolderQuitAndUnknown) {
  platform.tray->on_item("whatsapp");
  ASSERT_EQ(platform.main()->scripts.size(), 1u);
  // The item runs a script in the main page that navigates only when the page is not already on
  // that path.
  EXPECT_EQ(platform.main()->scripts[0],
            "if (location.pathname !== '/painel/whatsapp') location.assign('/painel/whatsapp');");

  platform.tray->on_item("sync");
  EXPECT_EQ(sync_wakes, 1);

  platform.tray->on_item("folder");
  // The fake records folder openings as "folder:" plus the path, here the fixture's data
  // directory.
  EXPECT_EQ(platform.opened, (std::vector<std::string>{"folder:" + dir.string()}));

  platform.tray->on_item("nothing");
  // Item ids match exactly: an unknown id and "Quit" do nothing.
  platform.tray->on_item("Quit");
  EXPECT_FALSE(platform.quit_called);
  platform.tray->on_item("quit");
  EXPECT_TRUE(platform.quit_called);
  EXPECT_EQ(platform.exit_code, 0);
}

TEST_F(TrayMenu, BackupNotifiesWithThePathOnlyOnSuccess) {
  platform.tray->on_item("backup");
  ASSERT_EQ(platform.notifications.size(), 1u);
  EXPECT_EQ(platform.notifications[0].first, "Backup do Kivrotan salvo");
  EXPECT_TRUE(std::filesystem::exists(platform.notifications[0].second));

  // Putting a file where the backups folder should be makes the next backup fail, and a failed
  // backup sends no notification.
  std::filesystem::remove_all(dir / "backups");
  { std::ofstream(dir / "backups") << "x"; }
  platform.tray->on_item("backup");
  EXPECT_EQ(platform.notifications.size(), 1u);
}

TEST_F(TrayMenu, NotifyDesktopAsksForAttentionOnTheMainThread) {
  // The notification is sent at once, while the attention request is posted to the main thread and
  // runs only when drain() executes queued tasks.
  notify_desktop(*app, "Chamado", "Mesa 3");
  ASSERT_EQ(platform.notifications.size(), 1u);
  EXPECT_FALSE(platform.main()->attention);  // posted, not done in place
  platform.drain();
  EXPECT_TRUE(platform.main()->attention);
  platform.fail_notify = true;
  notify_desktop(*app, "Chamado", "Mesa 4");  // logged, never fatal
  platform.drain();
}

TEST_F(TrayMenu, StartUpFailsWhenTheTrayOrWindowCannotBeBuilt) {
  // The start URL, the local origin, and empty service hosts.
  MainWindowOptions options{"http://127.0.0.1:1/", "http://127.0.0.1:1", {}};
  platform.windows.clear();
  platform.fail_tray = true;
  // Each failure on its own, tray or window, makes setup_desktop_shell fail.
  EXPECT_FALSE(setup_desktop_shell(*app, options).ok());
  platform.fail_tray = false;
  platform.fail_window = true;
  EXPECT_FALSE(setup_desktop_shell(*app, options).ok());
}

TEST_F(TrayMenu, MainWindowSpec) {
  auto desc = main_window_spec(*app, {"http://127.0.0.1:9/x", "http://127.0.0.1:9", {}});
  EXPECT_EQ(desc.label, "main");
  EXPECT_EQ(desc.title, "Kivrotan");
  EXPECT_FALSE(desc.decorated);
  EXPECT_EQ(desc.size.width, 1100);
  EXPECT_EQ(desc.size.height, 680);
  EXPECT_EQ(desc.min_size.width, 840);
  EXPECT_EQ(desc.min_size.height, 520);
  // navigation_allowed follows the local origin passed in the options.
  EXPECT_TRUE(desc.navigation_allowed("http://127.0.0.1:9/y"));
  EXPECT_FALSE(desc.navigation_allowed("https://example.com/"));
  // The web app's cookies and site data are kept in the data folder.
  EXPECT_EQ(desc.browsing_data_dir, dir / "main-webview");
  // Opening shows, maximizes and focuses, in this order.
  platform.windows.clear();
  ASSERT_TRUE(open_main_window(*app, {"http://127.0.0.1:9/x", "http://127.0.0.1:9", {}}).ok());
  EXPECT_EQ(platform.main()->log, (std::vector<std::string>{"show", "maximize", "focus"}));
}

using HostOperations = DesktopFixture;

// Each operation acts on the main window in the order logged. Toggle after unmaximize logs
// maximize because the window is then not maximized.
TEST_F(HostOperations, TitleBarOperations) {
  FakeWindow& w = *platform.main();
  w.log.clear();
  w.maximized = false;
  for (std::string_view name : {op::kStartDragging, op::kMinimize, op::kMaximize, op::kUnmaximize,
                                op::kToggleMaximize, op::kShow, op::kSetFocus}) {
    auto a = call(std::string(name));
    EXPECT_TRUE(a.ok) << name << a.json;
  }
  EXPECT_EQ(w.log, (std::vector<std::string>{"drag", "minimize", "maximize", "unmaximize", "maximize", "show",
                                             "focus"}));
  EXPECT_EQ(call(std::string(op::kIsMaximized)).json, "true");
  EXPECT_TRUE(call(std::string(op::kSetFullscreen), {{"value", true}}).ok);
  EXPECT_EQ(call(std::string(op::kIsFullscreen)).json, "true");
  // set-fullscreen without a value is refused.
  EXPECT_FALSE(call(std::string(op::kSetFullscreen), json::object()).ok);

  // Close goes through the close request: the window hides, the program stays.
  auto closed = call(std::string(op::kClose));
  EXPECT_TRUE(closed.ok);
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(platform.quit_called);
}

TEST_F(HostOperations, AppFactsNotificationsAndOpener) {
  EXPECT_EQ(call(std::string(op::kAppName)).value(), "Kivrotan");
  EXPECT_EQ(call(std::string(op::kAppVersion)).value(), "2.6.13");
  EXPECT_EQ(call(std::string(op::kAppIdentifier)).value(), "br.com.kivrotan.desktop");
  EXPECT_EQ(call(std::string(op::kIsPermissionGranted)).json, "true");
  EXPECT_TRUE(call(std::string(op::kNotify), {{"title", "Oi"}, {"body", "corpo"}}).ok);
  ASSERT_EQ(platform.notifications.size(), 1u);
  EXPECT_EQ(platform.notifications[0], (std::pair<std::string, std::string>{"Oi", "corpo"}));

  // mailto, tel, https and http are opened; file, ftp and javascript are refused. The count of
  // four shows that only the admitted URLs reached the platform.
  for (const char* url : {"mailto:a@b.c", "tel:+5511999999999", "https://example.com/", "http://example.com/"})
    EXPECT_TRUE(call(std::string(op::kOpenUrl), {{"url", url}}).ok) << url;
  for (const char* url : {"file:///etc/passwd", "ftp://example.com/", "javascript:alert(1)"})
    EXPECT_FALSE(call(std::string(op::kOpenUrl), {{"url", url}}).ok) << url;
  EXPECT_EQ(platform.opened.size(), 4u);
}

TEST_F(HostOperations, OtherAdmittedOperationsAnswerARefusal) {
  // An admitted operation with no body answers a non-empty refusal text instead of failing
  // silently.
  auto a = call("host-window.title");
  EXPECT_FALSE(a.ok);
  EXPECT_FALSE(a.value().get<std::string>().empty());
  // Not admitted at all: the updater's own operations.
  EXPECT_FALSE(call("updater.check").ok);
  // The host operations are closed to other origins too.
  EXPECT_FALSE(call(std::string(op::kMinimize), json::object(), "https://127.0.0.1/").ok);
  EXPECT_FALSE(platform.main()->minimized);
}

}  // namespace
}  // namespace kv::testing
