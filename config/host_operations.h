// The desktop host's own operations that page scripts may call, next to the
// application's page commands: window control, application facts, events,
// images, menus, tray, notifications, opener, paths, resources, web views.
//
// An operation's name is its area's manifest key, ".", and the operation,
// e.g. "host-window.minimize". All names sort after the page commands
// ("desktop_..."). Every area has one manifest with an "allow-"/"deny-"
// permission per operation (same naming rule as the page commands) and a
// "default" set; the core manifest "host" has only a default set made of
// nine areas' default sets.
#pragma once

#include <string_view>

#include "config/permission_manifest.h"

namespace kv::config {

// Operations the page's own title bar and chrome use.
namespace host_op {
inline constexpr std::string_view kStartDragging = "host-window.start_dragging";
inline constexpr std::string_view kMinimize = "host-window.minimize";
inline constexpr std::string_view kMaximize = "host-window.maximize";
inline constexpr std::string_view kUnmaximize = "host-window.unmaximize";
inline constexpr std::string_view kToggleMaximize = "host-window.toggle_maximize";
inline constexpr std::string_view kIsMaximized = "host-window.is_maximized";
inline constexpr std::string_view kIsFullscreen = "host-window.is_fullscreen";
inline constexpr std::string_view kSetFullscreen = "host-window.set_fullscreen";
inline constexpr std::string_view kShow = "host-window.show";
inline constexpr std::string_view kSetFocus = "host-window.set_focus";
inline constexpr std::string_view kClose = "host-window.close";
inline constexpr std::string_view kAppName = "host-app.name";
inline constexpr std::string_view kAppVersion = "host-app.version";
inline constexpr std::string_view kAppIdentifier = "host-app.identifier";
inline constexpr std::string_view kNotify = "notification.notify";
inline constexpr std::string_view kShowNotification = "notification.show";
inline constexpr std::string_view kIsPermissionGranted = "notification.is_permission_granted";
inline constexpr std::string_view kRequestPermission = "notification.request_permission";
inline constexpr std::string_view kPermissionState = "notification.permission_state";
inline constexpr std::string_view kOpenUrl = "opener.open_url";
}  // namespace host_op

// The area whose global scope limits which URLs the opener opens.
inline constexpr std::string_view kOpenerArea = "opener";

// The 13 manifests of the host: "host", "host-app", "host-event",
// "host-image", "host-menu", "host-path", "host-resources", "host-tray",
// "host-webview", "host-window", "notification", "opener", "updater".
ManifestMap build_host_manifests();

}  // namespace kv::config
