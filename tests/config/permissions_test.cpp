// The permission data is complete: 46 permissions, 143 allowed keys and
// 1,205 entries, with the runs each host operation is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "config/app_context.h"
#include "config/page_commands.h"

namespace kv::config {
namespace {

// Every test reads the shared context returned by app_context() through const references and
// changes nothing in it.
const AppContext& ctx() { return app_context(); }

// The application manifest holds 46 permissions. Each names exactly one command, and the id
// helpers rebuild its identifier from that command.
TEST(AppManifest, HoldsAnAllowAndADenyPermissionPerCommand) {
  const PermissionManifest& m = ctx().manifests.at(kAppManifestKey);
  EXPECT_FALSE(m.default_permission);
  EXPECT_TRUE(m.permission_sets.empty());
  EXPECT_FALSE(m.global_scope_schema);
  ASSERT_EQ(m.permissions.size(), 46u);

  int allows = 0, denies = 0;
  for (const auto& [id, p] : m.permissions) {
    EXPECT_EQ(id, p.identifier);
    EXPECT_FALSE(p.description);
    EXPECT_FALSE(p.scope.allow);
    EXPECT_FALSE(p.scope.deny);
    EXPECT_FALSE(p.platforms);
    EXPECT_FALSE(p.version);
    // Exactly one command goes in either the allow list or the deny list, and no permission
    // carries both.
    EXPECT_EQ(p.commands_allow.size() + p.commands_deny.size(), 1u) << id;
    // rfind(prefix, 0) == 0 tests for a prefix, because rfind only tries a match that starts at
    // position 0.
    if (id.rfind("allow-", 0) == 0) {
      ++allows;
      ASSERT_EQ(p.commands_allow.size(), 1u);
      EXPECT_EQ(allow_permission_id(p.commands_allow[0]), id);
    } else {
      // An id that is not allow- must be deny-, so any third kind fails here.
      ASSERT_EQ(id.rfind("deny-", 0), 0u) << id;
      ++denies;
      ASSERT_EQ(p.commands_deny.size(), 1u);
      EXPECT_EQ(deny_permission_id(p.commands_deny[0]), id);
    }
  }
  // 23 + 23 = 46 matches the size asserted above, so every command has one allow and one deny
  // permission.
  EXPECT_EQ(allows, 23);
  EXPECT_EQ(denies, 23);
}

TEST(AppManifest, EveryCommandHasBothPermissionNames) {
  const PermissionManifest& m = ctx().manifests.at(kAppManifestKey);
  // Putting kPageCommands into a set proves its 23 names have no duplicates.
  std::set<std::string_view> distinct(kPageCommands.begin(), kPageCommands.end());
  EXPECT_EQ(distinct.size(), 23u);
  for (std::string_view command : kPageCommands) {
    EXPECT_EQ(command.rfind("desktop_", 0), 0u) << command;
    std::string allow = allow_permission_id(command);
    std::string deny = deny_permission_id(command);
    // The allow id has no underscore, so the helper turns every '_' of the command into '-', as
    // the worked example below shows.
    EXPECT_EQ(allow.find('_'), std::string::npos) << allow;
    EXPECT_TRUE(m.permissions.count(allow)) << allow;
    EXPECT_TRUE(m.permissions.count(deny)) << deny;
  }
  EXPECT_EQ(allow_permission_id("desktop_print_save_station"), "allow-desktop-print-save-station");
  EXPECT_EQ(deny_permission_id("desktop_print_save_station"), "deny-desktop-print-save-station");
}

// The manifest iterates in byte order of its identifiers. The 23 allow- ids fill indexes 0 to 22
// and the deny- ids start at 23, because 'a' sorts before 'd'.
TEST(AppManifest, IsOrderedByIdentifierBytes) {
  const PermissionManifest& m = ctx().manifests.at(kAppManifestKey);
  std::vector<std::string> ids;
  for (const auto& [id, p] : m.permissions) ids.push_back(id);
  EXPECT_EQ(ids.front(), "allow-desktop-backup-db");
  EXPECT_EQ(ids[22], "allow-desktop-whatsapp-status");
  EXPECT_EQ(ids[23], "deny-desktop-backup-db");
  auto pos = [&](const char* id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  // After the shared "set-", 'a' sorts before 's', which puts set-assistant first. In "set-store"
  // against "status", 'e' sorts before 't' at the second letter, which puts set-store before
  // status.
  EXPECT_LT(pos("allow-desktop-whatsapp-set-assistant"), pos("allow-desktop-whatsapp-set-store"));
  EXPECT_LT(pos("allow-desktop-whatsapp-set-store"), pos("allow-desktop-whatsapp-status"));
}

// The application manifest key must sort before the other 13 keys, because it is expected at
// begin().
TEST(Manifests, FourteenWithTheApplicationsFirst) {
  ASSERT_EQ(ctx().manifests.size(), 14u);
  EXPECT_EQ(ctx().manifests.begin()->first, kAppManifestKey);
}

// The 143 allowed keys are the 23 page commands plus 120 host operations. Denied entries and
// per-command scopes are empty, and "opener" is the only global scope.
TEST(AccessTable, HoldsTheTranscribedCounts) {
  const AccessTable& t = ctx().access;
  EXPECT_EQ(t.allowed.size(), 143u);
  EXPECT_EQ(t.allowed_entry_count(), 1205u);
  EXPECT_TRUE(t.denied.empty());
  EXPECT_TRUE(t.command_scopes.empty());
  ASSERT_EQ(t.global_scopes.size(), 1u);
  EXPECT_EQ(t.global_scopes.begin()->first, "opener");
  EXPECT_TRUE(t.app_manifest_declared);

  // The page commands sort first and carry 155 entries.
  size_t page_entries = 0;
  // The iterator walks allowed in step with kPageCommands. The page commands must therefore be the
  // first keys and appear in the list's order.
  auto it = t.allowed.begin();
  for (std::string_view command : kPageCommands) {
    ASSERT_NE(it, t.allowed.end());
    EXPECT_EQ(it->first, command);
    // The bridge command has one grant and each of the other 22 has seven, so 22 × 7 + 1 = 155.
    size_t expected = command == kWhatsAppBridgeCommand ? 1 : 7;
    EXPECT_EQ(it->second.size(), expected) << command;
    page_entries += it->second.size();
    ++it;
  }
  EXPECT_EQ(page_entries, 155u);
}

TEST(AccessTable, MainPageCommandsHaveSevenContextsInOrder) {
  const GrantList& list = ctx().access.allowed.at("desktop_backup_db");
  ASSERT_EQ(list.size(), 7u);
  EXPECT_TRUE(list[0].context.local);
  const std::string web = ctx().config.origins.web_app;
  // Slots 0 to 2 hold nullptr because those grants are checked separately above, and the loop
  // starts at 3.
  const char* expected[] = {nullptr, nullptr, nullptr, "http://127.0.0.1:*",
                            "http://127.0.0.1:*/*", "http://localhost:*", "http://localhost:*/*"};
  EXPECT_EQ(list[1].context.url->source(), web);
  EXPECT_EQ(list[2].context.url->source(), web + "/*");
  for (int i = 3; i < 7; ++i) EXPECT_EQ(list[i].context.url->source(), expected[i]);
  for (const CommandGrant& g : list) {
    ASSERT_EQ(g.windows.size(), 1u);
    EXPECT_EQ(g.windows[0].source(), "main");
    EXPECT_TRUE(g.webviews.empty());
    EXPECT_FALSE(g.scope_id);
  }

  // The bridge grant is the reverse of the page grants. It has a remote context on the second
  // configured origin, no window, and one webview label glob.
  const GrantList& bridge = ctx().access.allowed.at("desktop_whatsapp_bridge");
  ASSERT_EQ(bridge.size(), 1u);
  EXPECT_FALSE(bridge[0].context.local);
  EXPECT_EQ(bridge[0].context.url->source(), ctx().config.origins.whatsapp_web + "/*");
  EXPECT_TRUE(bridge[0].windows.empty());
  ASSERT_EQ(bridge[0].webviews.size(), 1u);
  EXPECT_EQ(bridge[0].webviews[0].source(), "whatsapp-*");
}

// Operations open to the main pages, by area, and how many runs of seven
// entries each has.
TEST(AccessTable, HostOperationsHaveTheirRuns) {
  // An area is the name before the first '.'. The counts sum to 120, the operation total checked
  // below.
  const std::map<std::string, size_t> expected_per_area = {
      {"host-app", 8},   {"host-event", 4},  {"host-image", 5},     {"host-menu", 22},
      {"host-path", 8},  {"host-resources", 1}, {"host-tray", 12},  {"host-webview", 4},
      {"host-window", 37}, {"notification", 17}, {"opener", 2}};
  // These two window queries get three runs of seven, which is the 21 entries checked at the end.
  const std::set<std::string> three_runs = {"host-window.is_fullscreen", "host-window.is_maximized"};
  // These window actions get a single run, and every other host-window operation gets two.
  const std::set<std::string> one_run_window = {
      "host-window.close", "host-window.maximize", "host-window.minimize",
      "host-window.set_focus", "host-window.set_fullscreen", "host-window.show",
      "host-window.start_dragging", "host-window.toggle_maximize", "host-window.unmaximize"};

  std::map<std::string, size_t> per_area;
  size_t runs = 0, ops = 0;
  for (const auto& [name, grants] : ctx().access.allowed) {
    // Skipping the page commands leaves only host operations to count.
    if (name.rfind("desktop_", 0) == 0) continue;
    ++ops;
    std::string area = name.substr(0, name.find('.'));
    ++per_area[area];
    // The expected runs are 3 for the two queries, 2 for window operations outside the single-run
    // list, and 1 for everything else.
    size_t want = 1;
    if (three_runs.count(name)) want = 3;
    else if (area == "host-window" && !one_run_window.count(name)) want = 2;
    EXPECT_EQ(grants.size(), 7 * want) << name;
    runs += grants.size() / 7;
  }
  // Of the 37 window operations, 2 have three runs, 9 have one and 26 have two, giving 67. The
  // other 83 operations add one each, for 150 runs. 150 × 7 + 155 page entries = 1,205.
  EXPECT_EQ(ops, 120u);
  EXPECT_EQ(runs, 150u);
  EXPECT_EQ(per_area, expected_per_area);
  EXPECT_EQ(ctx().access.allowed.at("host-window.is_maximized").size(), 21u);
}

// The opener global scope allows exactly these four url objects, in this order, and denies none.
TEST(AccessTable, OpenerScopeHoldsFourUrlEntries) {
  const Scope& s = ctx().access.global_scopes.at("opener");
  ASSERT_EQ(s.allow.size(), 4u);
  EXPECT_EQ(s.allow[0], nlohmann::json({{"url", "mailto:*"}}));
  EXPECT_EQ(s.allow[1], nlohmann::json({{"url", "tel:*"}}));
  EXPECT_EQ(s.allow[2], nlohmann::json({{"url", "http://*"}}));
  EXPECT_EQ(s.allow[3], nlohmann::json({{"url", "https://*"}}));
  EXPECT_TRUE(s.deny.empty());
}

}  // namespace
}  // namespace kv::config
