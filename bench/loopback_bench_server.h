// What the local-API benchmarks share: the server on a free loopback port
// and plain client sockets to it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "shell/server/local_server.h"
#include "store/open_local_db.h"

namespace kv::bench {

// A fresh demo store in `dir` (emptied first), opened as the program opens
// it; none (after printing why) when it cannot be opened.
inline std::optional<LocalDb> open_fresh_store(const std::filesystem::path& dir) {
  std::filesystem::remove_all(dir);
  auto opened = open_local_db(dir);
  if (!opened) {
    std::cerr << opened.error().message << '\n';
    return std::nullopt;
  }
  return *opened;
}

// Serves the table on 127.0.0.1 with a port the system chooses; null (after
// printing why) when nothing can be bound.
inline std::unique_ptr<LocalServer> serve_on_loopback(RouteTable table, const ApiState& state) {
  auto bound = LocalServer::bind(0);
  if (!bound) {
    std::cerr << bound.error().message << '\n';
    return nullptr;
  }
  auto server = std::move(bound).value();
  server->start(std::move(table), state);
  return server;
}

// A connected socket to 127.0.0.1:port, or -1.
inline int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One keep-alive exchange: sends `request` (a whole HTTP/1.1 request) and
// reads the answer into `buffer`; its status, or -1 on a failure. The answer
// must carry a Content-Length.
inline int exchange(int fd, const std::string& request, std::string& buffer) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return -1;
  buffer.clear();
  char chunk[65536];
  std::size_t header_end = std::string::npos;
  std::size_t length = 0;
  for (;;) {
    if (header_end == std::string::npos) {
      header_end = buffer.find("\r\n\r\n");
      if (header_end != std::string::npos) {
        auto at = buffer.find("Content-Length: ");
        if (at == std::string::npos || at > header_end) at = buffer.find("content-length: ");
        if (at == std::string::npos || at > header_end) return -1;
        length = std::strtoul(buffer.c_str() + at + 16, nullptr, 10);
      }
    }
    if (header_end != std::string::npos && buffer.size() >= header_end + 4 + length) {
      if (buffer.size() < 12) return -1;
      return std::atoi(buffer.c_str() + 9);
    }
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return -1;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// A keep-alive request to 127.0.0.1:port; a JSON body when `body` is given.
inline std::string http_request(const std::string& method, const std::string& target, int port,
                                const std::string& body = "") {
  std::string out = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nConnection: keep-alive\r\n";
  if (!body.empty())
    out += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return out + "\r\n" + body;
}

}  // namespace kv::bench
