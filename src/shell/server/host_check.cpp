/*
 * Accepts a Host value only when it names the loopback listener with its exact port.
 */
#include "shell/server/host_check.h"

#include <strings.h>

#include <string>

namespace kv {

bool host_allowed(std::string_view host, uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  if (!host.ends_with(suffix)) return false;
  std::string_view name = host.substr(0, host.size() - suffix.size());
  if (name == "127.0.0.1") return true;
  // Host names are case-insensitive.
  return name.size() == 9 && strncasecmp(name.data(), "localhost", 9) == 0;
}

}  // namespace kv
