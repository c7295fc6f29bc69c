// The environment switches read at start-up.
#pragma once

#include <optional>
#include <string>

namespace kv {

inline constexpr const char* kLegacySyncEnv = "KIVROTAN_LEGACY_SYNC";
inline constexpr const char* kDesktopUrlEnv = "KIVROTAN_DESKTOP_URL";
inline constexpr const char* kHeadlessEnv = "KIVROTAN_HEADLESS";

// The variable's value, or nothing when unset.
std::optional<std::string> env_value(const char* name);

// The background sync runs only when the value is exactly "1": no trimming,
// no other spelling ("true", " 1", "01" do not count).
bool legacy_sync_enabled(const std::optional<std::string>& value);
inline bool legacy_sync_enabled() { return legacy_sync_enabled(env_value(kLegacySyncEnv)); }

// No window, tray or web view: KIVROTAN_HEADLESS=1, or no display at all
// (DISPLAY and WAYLAND_DISPLAY unset or empty).
bool headless_requested();

}  // namespace kv
