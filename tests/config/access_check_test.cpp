/*
 * Tests how check_access judges page calls against a table built from three made-up service
 * origins. A shared context is built once and reused, and the small check helper turns a window,
 * view, URL and command into a decision. The cases cover every page command from many kinds of
 * page, the bridge command from views whose label starts with "whatsapp-", names that are not
 * known, local callers, and deny entries that beat allow entries. Other cases cover capability
 * expansion errors, a build where every origin is on loopback, the built-in table, and the link
 * opener's scope.
 */
#include "config/access_check.h"

#include <gtest/gtest.h>

#include "config/app_capabilities.h"
#include "config/app_context.h"
#include "config/host_operations.h"
#include "config/page_commands.h"

namespace kv::config {
namespace {

// The first origin is the web app, the second is the update service, and the third is the site the
// bridge views load. Every test here except BuiltInTableJudgesTheBuiltInOrigins judges against
// these three origins.
const ServiceOrigins kOrigins{"https://app.example.com", "https://updates.example.com",
                              "https://web.whatsapp.example"};

// The context is built on the first call and then shared by every test in the file, so no test may
// change it. Tests that need a different table build their own.
const AppContext& test_context() {
  static const AppContext ctx = build_app_context(kOrigins).value();
  return ctx;
}

// The caller is passed as not local (false), so only the URL decides whether the page matches a
// capability's remote patterns.
AccessDecision check(std::string_view window, std::string_view view, std::string_view url,
                     std::string_view command) {
  return check_access(test_context().access, PageCaller{window, view, false, url}, command);
}

// allowed is the expected answer for every command tried from this page, not just for one command.
struct PageCase {
  const char* what;
  const char* window;
  const char* view;
  const char* url;
  bool allowed;
};

// Every command of the main pages, from each kind of page.
class MainPageCommands : public ::testing::TestWithParam<PageCase> {};

// The bridge command is skipped here because BridgeCommand covers it. A refusal must name the
// command in its reason and carry no grants.
TEST_P(MainPageCommands, AdmitOnlyMainPagesOfTheirOrigins) {
  const PageCase& c = GetParam();
  for (std::string_view command : kPageCommands) {
    if (command == kWhatsAppBridgeCommand) continue;
    AccessDecision d = check(c.window, c.view, c.url, command);
    EXPECT_EQ(d.allowed(), c.allowed) << c.what << ": " << command;
    if (!c.allowed) {
      EXPECT_EQ(d.refusal, Refusal::NotAllowed) << c.what;
      EXPECT_NE(d.reason.find(std::string(command)), std::string::npos) << d.reason;
      EXPECT_TRUE(d.grants.empty());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MainPageCommands,
    ::testing::Values(
        PageCase{"web app sign-in", "main", "main", "https://app.example.com/entrar", true},
        PageCase{"web app root", "main", "main", "https://app.example.com", true},
        PageCase{"local front end", "main", "main", "http://127.0.0.1:47820/painel/pdv", true},
        PageCase{"fallback port", "main", "main", "http://127.0.0.1:51234/", true},
        PageCase{"through localhost", "main", "main", "http://localhost:47820/painel", true},
        PageCase{"https loopback", "main", "main", "https://127.0.0.1:47820/", false},
        PageCase{"https localhost", "main", "main", "https://localhost:47820/", false},
        PageCase{"web app on http", "main", "main", "http://app.example.com/", false},
        PageCase{"web app other port", "main", "main", "https://app.example.com:8443/", false},
        PageCase{"look-alike host", "main", "main", "https://app.example.com.evil.net/", false},
        PageCase{"userinfo trick", "main", "main", "https://app.example.com@evil.net/", false},
        PageCase{"private network", "main", "main", "http://192.168.0.10:47820/", false},
        PageCase{"other loopback address", "main", "main", "http://127.0.0.2:47820/", false},
        PageCase{"blank page", "main", "main", "about:blank", false},
        PageCase{"file page", "main", "main", "file:///tmp/x.html", false},
        PageCase{"WhatsApp view", "main", "whatsapp-loja", "https://web.whatsapp.example/", false},
        PageCase{"WhatsApp origin in main view", "main", "main", "https://web.whatsapp.example/",
                 false},
        // Any view inside window "main" passes the label test: only the URL
        // keeps the WhatsApp page out.
        PageCase{"WhatsApp view on local page", "main", "whatsapp-loja",
                 "http://127.0.0.1:47820/", true},
        PageCase{"another window", "other", "other", "https://app.example.com/", false}));

// The bridge command must be admitted only where both the view label and the URL match. A
// lowercase "whatsapp-" prefix with any suffix, even an empty one, passes the label test.
class BridgeCommand : public ::testing::TestWithParam<PageCase> {};

// A bridge call that is allowed must be admitted by exactly one table entry.
TEST_P(BridgeCommand, AdmitsOnlyWhatsAppViewsOnWhatsAppWeb) {
  const PageCase& c = GetParam();
  AccessDecision d = check(c.window, c.view, c.url, kWhatsAppBridgeCommand);
  EXPECT_EQ(d.allowed(), c.allowed) << c.what;
  if (c.allowed) {
    EXPECT_EQ(d.grants.size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeCommand,
    ::testing::Values(
        PageCase{"store view", "main", "whatsapp-loja", "https://web.whatsapp.example/", true},
        PageCase{"store view deep", "main", "whatsapp-loja",
                 "https://web.whatsapp.example/send?phone=1#x", true},
        PageCase{"empty slug", "main", "whatsapp-", "https://web.whatsapp.example/", true},
        PageCase{"capital W", "main", "WhatsApp-loja", "https://web.whatsapp.example/", false},
        PageCase{"main view", "main", "main", "https://web.whatsapp.example/", false},
        PageCase{"web app", "main", "main", "https://app.example.com/", false},
        PageCase{"store view on local page", "main", "whatsapp-loja", "http://127.0.0.1:47820/",
                 false},
        PageCase{"store view look-alike", "main", "whatsapp-loja",
                 "https://web.whatsapp.example.evil.net/", false},
        PageCase{"store view over http", "main", "whatsapp-loja", "http://web.whatsapp.example/",
                 false}));

// Names are matched exactly. A change of case or a trailing blank gives UnknownCommand rather than
// NotAllowed, and the reason must still say something.
TEST(AccessCheck, UnknownNamesAreRefused) {
  for (const char* name : {"desktop_foo", "DESKTOP_CLOSE", "desktop_Close", "", "desktop_close "}) {
    AccessDecision d = check("main", "main", "https://app.example.com/", name);
    EXPECT_EQ(d.refusal, Refusal::UnknownCommand) << name;
    EXPECT_FALSE(d.reason.empty());
  }
}

// The third PageCaller field marks a local caller, so the URL is empty. The main view is admitted,
// and its grant records the local context. The bridge command is refused even from a bridge view,
// and other windows are refused.
TEST(AccessCheck, LocalPagesOfTheMainWindowOnly) {
  const AccessTable& t = test_context().access;
  AccessDecision main = check_access(t, PageCaller{"main", "main", true, ""}, "desktop_close");
  ASSERT_TRUE(main.allowed());
  EXPECT_EQ(main.grants.size(), 1u);
  EXPECT_TRUE(main.grants[0]->context.local);
  EXPECT_FALSE(check_access(t, PageCaller{"main", "whatsapp-loja", true, ""},
                            kWhatsAppBridgeCommand));
  EXPECT_FALSE(check_access(t, PageCaller{"other", "other", true, ""}, "desktop_close"));
}

// grants holds every entry that matches, not only the first. These counts therefore show how many
// entries overlap for one page.
TEST(AccessCheck, ReportsEveryAdmittingEntry) {
  // The web-app origin, bare and with "/*", both admit a web-app page.
  EXPECT_EQ(check("main", "main", "https://app.example.com/x", "desktop_backup_db").grants.size(),
            2u);
  // Three runs of the maximized query, two loopback patterns each.
  EXPECT_EQ(check("main", "main", "http://127.0.0.1:47820/", host_op::kIsMaximized).grants.size(),
            6u);
}

struct OpCase {
  std::string_view op;
  bool allowed;
};

// Host operations are checked from a web-app page. Window title-bar controls, app-info queries,
// notifications and URL opening are open. Hiding, resizing, moving, retitling, exiting, creating
// webviews, opening paths and every updater operation are closed.
TEST(AccessCheck, TitleBarOperationsOpenAndOthersClosed) {
  const OpCase cases[] = {
      {host_op::kMinimize, true},        {host_op::kMaximize, true},
      {host_op::kUnmaximize, true},      {host_op::kToggleMaximize, true},
      {host_op::kShow, true},            {host_op::kSetFocus, true},
      {host_op::kClose, true},           {host_op::kSetFullscreen, true},
      {host_op::kStartDragging, true},   {host_op::kIsFullscreen, true},
      {host_op::kIsMaximized, true},     {host_op::kAppName, true},
      {host_op::kAppVersion, true},      {host_op::kAppIdentifier, true},
      {host_op::kNotify, true},          {host_op::kShowNotification, true},
      {host_op::kIsPermissionGranted, true}, {host_op::kRequestPermission, true},
      {host_op::kPermissionState, true}, {host_op::kOpenUrl, true},
      {"host-window.hide", false},       {"host-window.set_size", false},
      {"host-window.set_position", false}, {"host-window.set_title", false},
      {"host-window.unminimize", false}, {"host-window.request_user_attention", false},
      {"host-app.exit", false},          {"host-webview.create", false},
      {"opener.open_path", false},       {"updater.check", false},
      {"updater.download", false},       {"updater.install", false},
      {"updater.download_and_install", false},
  };
  for (const OpCase& c : cases) {
    EXPECT_EQ(check("main", "main", "https://app.example.com/pdv", c.op).allowed(), c.allowed)
        << c.op;
  }
}

// An AccessDecision is used directly as a boolean here, and its value follows allowed().
TEST(AccessCheck, LocalServerPagesMayUseMenusTrayAndNotifications) {
  for (const char* url : {"http://127.0.0.1:47820/", "http://localhost:3000/x"}) {
    for (const char* op : {"host-menu.new", "host-menu.append", "host-tray.new",
                           "host-tray.set_tooltip", "notification.notify"}) {
      EXPECT_TRUE(check("main", "main", url, op)) << url << " " << op;
    }
  }
}

// Every table name without the "desktop_" prefix is a host operation. None of them may be granted
// to a bridge view, even on its own origin.
TEST(AccessCheck, WhatsAppViewsGetNoHostOperation) {
  for (const auto& [name, grants] : test_context().access.allowed) {
    // rfind with position 0 only matches at the start, so this works as a prefix test.
    if (name.rfind("desktop_", 0) == 0) continue;
    EXPECT_FALSE(check("main", "whatsapp-loja", "https://web.whatsapp.example/", name)) << name;
  }
}

TEST(AccessCheck, DeniedEntriesWin) {
  // A capability granting "deny-desktop-close" closes the command although
  // "allow-desktop-close" is granted too.
  const ManifestMap& manifests = test_context().manifests;
  std::vector<Capability> caps = app_capabilities(kOrigins);
  // Copying main_capability gives the deny the same windows and URLs as the allow it must
  // override.
  Capability deny = main_capability(kOrigins);
  deny.identifier = "deny-close";
  deny.permissions = {deny_permission_id("desktop_close")};
  caps.push_back(deny);
  // Expansion returns a value or an error. error().message explains a failed expansion.
  auto table = expand_capabilities(manifests, caps);
  ASSERT_TRUE(table) << table.error().message;
  AccessDecision d =
      check_access(*table, PageCaller{"main", "main", false, "https://app.example.com/"},
                   "desktop_close");
  EXPECT_EQ(d.refusal, Refusal::Denied);
  // The deny covers one command only: desktop_minimize stays open for the same page.
  EXPECT_TRUE(check_access(*table, PageCaller{"main", "main", false, "https://app.example.com/"},
                           "desktop_minimize"));
}

// Each broken piece alone makes the whole expansion fail. The cases are an unknown command
// permission, an unknown plugin, a plugin with no default set, a remote URL that is not a pattern,
// and a window pattern that does not parse.
TEST(AccessCheck, ExpansionRefusesBrokenReferencesAndPatterns) {
  const ManifestMap& manifests = test_context().manifests;
  Capability cap = main_capability(kOrigins);
  cap.permissions = {"allow-desktop-foo"};
  EXPECT_FALSE(expand_capabilities(manifests, {cap}));
  cap.permissions = {"nowhere:default"};
  EXPECT_FALSE(expand_capabilities(manifests, {cap}));
  cap.permissions = {"updater:default"};  // the updater has no default set
  EXPECT_FALSE(expand_capabilities(manifests, {cap}));
  cap = main_capability(kOrigins);
  cap.remote_urls = {"not a pattern"};
  EXPECT_FALSE(expand_capabilities(manifests, {cap}));
  cap = main_capability(kOrigins);
  cap.windows = {"main["};
  EXPECT_FALSE(expand_capabilities(manifests, {cap}));
}

// Here each origin is a loopback address, yet scheme and port still count. https on the web app's
// port is refused, port 47904 is refused for the bridge view, and a bridge view still gets no
// desktop_ command.
TEST(AccessCheck, LoopbackBuildKeepsTheSameRules) {
  // How a test build points every service origin at this machine.
  const ServiceOrigins loopback{"http://127.0.0.1:47901", "http://127.0.0.1:47902",
                                "http://127.0.0.2:47903"};
  auto ctx = build_app_context(loopback);
  ASSERT_TRUE(ctx) << ctx.error().message;
  const AccessTable& t = ctx->access;
  auto call = [&](const char* view, const char* url, std::string_view command) {
    return check_access(t, PageCaller{"main", view, false, url}, command).allowed();
  };
  EXPECT_TRUE(call("main", "http://127.0.0.1:47901/entrar", "desktop_update_status"));
  EXPECT_FALSE(call("main", "https://127.0.0.1:47901/entrar", "desktop_update_status"));
  EXPECT_TRUE(call("whatsapp-loja", "http://127.0.0.2:47903/", kWhatsAppBridgeCommand));
  EXPECT_FALSE(call("whatsapp-loja", "http://127.0.0.2:47904/", kWhatsAppBridgeCommand));
  EXPECT_FALSE(call("whatsapp-loja", "http://127.0.0.2:47903/", "desktop_update_status"));
  // The update endpoint is the second origin plus a fixed path with a version placeholder that is
  // filled in later.
  EXPECT_EQ(ctx->config.updater.endpoints.at(0),
            "http://127.0.0.1:47902/api/desktop/update?current={{current_version}}");
  // These totals fix the size of the expanded table. Any added command, operation or entry must
  // update both numbers.
  EXPECT_EQ(t.allowed.size(), 143u);
  EXPECT_EQ(t.allowed_entry_count(), 1205u);
}

// check_page_call takes only a view and a URL, and judges them against the context the application
// itself builds.
TEST(AccessCheck, BuiltInTableJudgesTheBuiltInOrigins) {
  const ServiceOrigins& o = app_context().config.origins;
  EXPECT_TRUE(check_page_call("main", o.web_app + "/entrar", "desktop_close"));
  EXPECT_TRUE(check_page_call("main", "http://127.0.0.1:47820/painel/pdv", "desktop_close"));
  EXPECT_FALSE(check_page_call("main", "https://127.0.0.1:47820/", "desktop_close"));
  EXPECT_TRUE(check_page_call("whatsapp-loja", o.whatsapp_web + "/", kWhatsAppBridgeCommand));
  EXPECT_FALSE(check_page_call("main", o.whatsapp_web + "/", kWhatsAppBridgeCommand));
}

// Only the mailto, tel, http and https schemes may be opened. File paths, other schemes, script
// and data URLs, and the empty string are refused.
TEST(OpenerScope, OpensMailTelephoneAndWebLinksOnly) {
  const AccessTable& t = test_context().access;
  for (const char* ok : {"mailto:ana@example.com", "tel:+5511999990000", "http://example.com/",
                         "https://example.com/a?b#c"}) {
    EXPECT_TRUE(opener_allows(t, ok)) << ok;
  }
  for (const char* bad : {"file:///etc/passwd", "ftp://example.com/", "javascript:alert(1)",
                          "data:text/html,x", "", "/home/user", "smb://host/share"}) {
    EXPECT_FALSE(opener_allows(t, bad)) << bad;
  }
  // The form that takes no table must agree with the shared table on a plain https link.
  EXPECT_TRUE(opener_allows("https://example.com/"));
}

}  // namespace
}  // namespace kv::config
