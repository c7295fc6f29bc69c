// What the local-API benchmarks share: the server on a free loopback port
// and plain client sockets to it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <memory>

#include "shell/server/local_server.h"

namespace kv::bench {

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

}  // namespace kv::bench
