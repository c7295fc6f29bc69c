// Writing a whole buffer to a socket in test stand-ins: false once the peer
// is gone (no SIGPIPE).
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <string_view>

namespace kv::test {

inline bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace kv::test
