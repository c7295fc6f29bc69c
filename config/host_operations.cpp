/*
 * Builds the host's permission manifests, one per area. In each, every operation "op" gets an
 * allow and a deny permission for the command "area.op", plus a default set allowing the
 * operations pages may use by default. A core manifest "host" only bundles nine area default sets.
 * The opener adds a URL scope with no command of its own, and the updater keeps its permissions
 * but loses its default set.
 */
#include "config/host_operations.h"

#include <initializer_list>

#include "config/page_commands.h"

namespace kv::config {
namespace {

using Names = std::initializer_list<std::string_view>;

// --- Application: 16 operations, 8 open by default.
const Names kAppOpen = {"bundle_type", "identifier", "name", "register_listener",
                            "remove_listener", "supports_multiple_windows",
                            "framework_version", "version"};
// Closed operations still get allow and deny permissions, but no default set names them, so only
// an explicit reference opens one.
const Names kAppClosed = {"hide", "show", "default_window_icon", "exit",
                              "data_store_identifiers", "remove_data_store", "set_theme",
                              "set_dock_visibility"};

// --- Events, images, menus, paths, resources, tray: every operation open.
const Names kEventOps = {"emit", "emit_to", "listen", "unlisten"};
// The same operation name in different areas gives different commands, since each is prefixed with
// its area: "new" becomes "host-image.new", "host-menu.new" and "host-tray.new".
const Names kImageOps = {"from_bytes", "from_path", "new", "rgba", "size"};
const Names kMenuOps = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
    "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
    "set_as_help_submenu", "set_as_window_menu", "set_as_window_submenu", "set_checked",
    "set_enabled", "set_icon", "set_text", "text"};
const Names kPathOps = {"basename", "dirname",   "extname", "is_absolute",
                            "join",     "normalize", "resolve", "resolve_directory"};
const Names kResourceOps = {"close"};
const Names kTrayOps = {"get_by_id", "new", "remove_by_id", "set_icon",
                            "set_icon_as_template", "set_icon_with_as_template", "set_menu",
                            "set_show_menu_on_left_click", "set_temp_dir_path", "set_title",
                            "set_tooltip", "set_visible"};

// --- Notifications: all 17 open.
const Names kNotificationOps = {
    "batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
    "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
    "register_action_types", "register_listener", "remove_active", "remove_listener",
    "request_permission", "show"};

// --- Opener: 2 of 3 open; its default set also carries the URL scope.
const Names kOpenerOpen = {"open_url", "reveal_item_in_dir"};
// Outside the default set, so "opener:default" does not open it.
const Names kOpenerClosed = {"open_path"};

// --- Web views: 18 operations, 4 open.
const Names kWebviewOpen = {"list", "toggle_devtools", "position", "size"};
// These operations are left out of the default set, so a page cannot create, move or close views
// unless a capability grants the operation by name.
const Names kWebviewClosed = {
    "create", "create_window", "close", "hide", "show", "set_position", "set_size",
    "set_focus", "set_zoom", "set_background_color", "set_auto_resize", "reparent", "print",
    "clear_all_browsing_data"};

// --- Windows: 79 operations. The default set holds 28 queries (and the
// host's internal maximize toggle); nine actions are opened one by one by
// the main pages' capability; the rest stay closed.
const Names kWindowDefault = {
    "activity_name", "available_monitors", "current_monitor", "cursor_position",
    "list", "inner_position", "inner_size", "internal_toggle_maximize",
    "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
    "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
    "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
    "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"};
// Kept out of the default set, so each of these actions opens only through an explicit reference
// to its allow permission.
const Names kWindowActions = {"close", "maximize", "minimize", "set_focus", "set_fullscreen",
                                  "show", "start_dragging", "toggle_maximize", "unmaximize"};
// With 28 defaults, 9 actions and these 42, the window area has 79 operations and so 158
// permissions.
const Names kWindowClosed = {
    "create", "destroy", "hide", "center", "set_position", "set_size", "set_title",
    "set_decorations", "set_title_bar_style", "set_theme", "set_icon", "set_overlay_icon",
    "set_background_color", "set_shadow", "set_effects", "set_cursor_grab", "set_cursor_icon",
    "set_cursor_position", "set_cursor_visible", "set_ignore_cursor_events",
    "set_skip_taskbar", "set_badge_count", "set_badge_label", "set_progress_bar",
    "set_always_on_top", "set_always_on_bottom", "set_visible_on_all_workspaces",
    "set_content_protected", "set_closable", "set_maximizable", "set_minimizable",
    "set_focusable", "set_enabled", "set_resizable", "set_min_size", "set_max_size",
    "set_size_constraints", "unminimize", "request_user_attention",
    "set_fullscreen_on_monitor", "set_simple_fullscreen", "start_resize_dragging"};

// --- Updater: nothing open to any page.
const Names kUpdaterOps = {"check", "download", "install", "download_and_install"};

// Concatenates the lists in the order given, keeping duplicates.
std::vector<std::string_view> join(std::initializer_list<Names> lists) {
  std::vector<std::string_view> out;
  for (Names l : lists) out.insert(out.end(), l.begin(), l.end());
  return out;
}

// One area: every operation gets an allow and a deny permission; the default
// set allows the operations listed in `defaults` (plus any extra references).
PermissionManifest area_manifest(std::string_view area, const std::vector<std::string_view>& ops,
                                 Names defaults, Names extra_defaults = {}) {
  // Example: area "host-window" and op "close" give command "host-window.close", an allow
  // permission with it in commands_allow and a deny permission with it in commands_deny, each
  // keyed by its identifier.
  PermissionManifest m;
  for (std::string_view op : ops) {
    std::string command = std::string(area) + "." + std::string(op);
    CommandPermission allow;
    allow.identifier = allow_permission_id(op);
    allow.commands_allow.push_back(command);
    m.permissions.emplace(allow.identifier, std::move(allow));
    CommandPermission deny;
    deny.identifier = deny_permission_id(op);
    deny.commands_deny.push_back(command);
    m.permissions.emplace(deny.identifier, std::move(deny));
  }
  PermissionSet def{"default", {}};
  // Default members are unqualified, so resolution looks them up in this same area; extra
  // references are appended after them as written.
  for (std::string_view op : defaults) def.permissions.push_back(allow_permission_id(op));
  for (std::string_view ref : extra_defaults) def.permissions.emplace_back(ref);
  m.default_permission = std::move(def);
  return m;
}

}  // namespace

ManifestMap build_host_manifests() {
  ManifestMap out;

  PermissionManifest core;
  // The core manifest has no permissions, only a default set of qualified references, so
  // "host:default" expands to each listed area's default set, including the window defaults that
  // main-capability also names directly.
  core.default_permission = PermissionSet{
      "default",
      {"host-path:default", "host-event:default", "host-window:default", "host-webview:default",
       "host-app:default", "host-image:default", "host-resources:default", "host-menu:default",
       "host-tray:default"}};
  out.emplace("host", std::move(core));

  // Each area's operation list is its open and closed lists joined, while only the open list seeds
  // the default set.
  out.emplace("host-app", area_manifest("host-app", join({kAppOpen, kAppClosed}), kAppOpen));
  out.emplace("host-event", area_manifest("host-event", join({kEventOps}), kEventOps));
  out.emplace("host-image", area_manifest("host-image", join({kImageOps}), kImageOps));
  out.emplace("host-menu", area_manifest("host-menu", join({kMenuOps}), kMenuOps));
  out.emplace("host-path", area_manifest("host-path", join({kPathOps}), kPathOps));
  out.emplace("host-resources", area_manifest("host-resources", join({kResourceOps}), kResourceOps));
  out.emplace("host-tray", area_manifest("host-tray", join({kTrayOps}), kTrayOps));
  out.emplace("host-webview",
              area_manifest("host-webview", join({kWebviewOpen, kWebviewClosed}), kWebviewOpen));
  out.emplace("host-window",
              area_manifest("host-window", join({kWindowDefault, kWindowActions, kWindowClosed}),
                            kWindowDefault));
  out.emplace("notification",
              area_manifest("notification", join({kNotificationOps}), kNotificationOps));

  // The opener's default set adds a permission with no operation of its own:
  // it carries the URLs the opener may open, and so becomes the area's
  // global scope.
  PermissionManifest opener = area_manifest("opener", join({kOpenerOpen, kOpenerClosed}),
                                            kOpenerOpen, {"allow-default-urls"});
  // A permission with a scope but no commands: expansion merges its allow entries into the global
  // scope of the area it resolves in, here "opener".
  CommandPermission urls;
  urls.identifier = "allow-default-urls";
  urls.scope.allow = std::vector<nlohmann::json>{
      nlohmann::json::object({{"url", "mailto:*"}}),
      nlohmann::json::object({{"url", "tel:*"}}),
      nlohmann::json::object({{"url", "http://*"}}),
      nlohmann::json::object({{"url", "https://*"}})};
  // Added after area_manifest built the default set, which already names it by identifier.
  opener.permissions.emplace(urls.identifier, std::move(urls));
  out.emplace("opener", std::move(opener));

  // The updater gets allow and deny permissions for its four operations but an empty default set,
  // which reset() then removes, so "updater:default" fails to resolve as an unknown permission.
  PermissionManifest updater = area_manifest("updater", join({kUpdaterOps}), Names{});
  updater.default_permission.reset();
  out.emplace("updater", std::move(updater));
  return out;
}

}  // namespace kv::config
