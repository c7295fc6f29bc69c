// LocalServer: the loopback HTTP/1.1 server of the local API.
//
// Binds 127.0.0.1 (the preferred port, else any free port), then serves the
// route table with keep-alive connections on its own I/O threads. Handlers run
// on a separate worker pool, so a handler that waits on the store or the
// network never holds up the event streams or other connections (see
// router.h for the lanes a handler runs on). Requests
// whose Host is not the loopback listener's own address are refused before
// routing. The frame answers the router's rejections itself (405 with Allow,
// extraction failures, 413 past 2 MiB), sends HEAD as GET without the body,
// streams GET /api/realtime as server-sent events and sends every unmatched
// path to the static front-end fallback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "shell/server/api_state.h"
#include "shell/server/router.h"
#include "store/result.h"

namespace kv {

inline constexpr uint16_t kPreferredLocalPort = 47820;
inline constexpr const char* kBindFailedText = "Falha ao abrir porta local";

struct LaneSize {
  std::size_t threads = 1;
  std::size_t waiting = 0;  // jobs that may wait for a thread
};

struct ServerOptions {
  int io_threads = 0;      // 0: chosen from the machine (at least 2)
  int worker_threads = 0;  // 0: chosen from the machine (at least 4)
  int ping_interval_ms = 20000;  // keep-alive comment of an idle event stream
  // A lane's size instead of the one chosen from the machine and the store.
  std::map<Lane, LaneSize> lane_sizes;
};

class LocalServer {
 public:
  // Binds 127.0.0.1:preferred_port, else 127.0.0.1 with a port the system
  // chooses. Both failing gives "Falha ao abrir porta local: <cause>".
  static Result<std::unique_ptr<LocalServer>> bind(uint16_t preferred_port = kPreferredLocalPort,
                                                   ServerOptions options = {});
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  uint16_t port() const;
  // "http://127.0.0.1:<port>"
  std::string local_url() const;

  // Starts serving on background threads and returns at once.
  void start(RouteTable routes, ApiState state);
  // Stops accepting, ends every connection and joins the threads.
  void stop();
  // For the process exit: stops accepting and ends every connection at
  // once, joins the I/O threads and drops the queued handlers, without
  // waiting for the handlers that still run (they end with the process).
  void stop_for_exit();

  struct Impl;

 private:
  explicit LocalServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace kv
