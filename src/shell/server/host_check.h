// The Host check of the local API: only requests addressed to the loopback
// listener by name ("127.0.0.1:<port>" or "localhost:<port>") are served, so
// a web page that re-points its own host name at 127.0.0.1 (DNS rebinding)
// cannot talk to the API.
#pragma once

#include <cstdint>
#include <string_view>

namespace kv {

inline constexpr const char* kHostRefusedText = "Host não permitido.";

bool host_allowed(std::string_view host, uint16_t port);

}  // namespace kv
