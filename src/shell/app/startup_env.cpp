/*
 * Reads the start-up switches from the process environment, mapping an unset variable to nullopt
 * so that callers can tell unset apart from empty.
 */
#include "shell/app/startup_env.h"

#include <cstdlib>

namespace kv {

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

bool legacy_sync_enabled(const std::optional<std::string>& value) { return value && *value == "1"; }

bool headless_requested() {
  if (env_value(kHeadlessEnv).value_or("") == "1") return true;
  return env_value("DISPLAY").value_or("").empty() && env_value("WAYLAND_DISPLAY").value_or("").empty();
}

}  // namespace kv
