// Publish-to-client delay of the event stream: 200 clients hold
// GET /api/realtime open on the local server; each published event's arrival
// is timed at every client, and the median and 95th percentile are printed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "loopback_bench_server.h"
#include "shell/realtime/publish_realtime.h"
#include "shell/server/frame_routes.h"
#include "shell/server/local_server.h"

using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  // The first two arguments override the client and event counts; a non-numeric argument turns
  // into 0 through atoi.
  const int clients = argc > 1 ? std::atoi(argv[1]) : 200;
  const int events = argc > 2 ? std::atoi(argv[2]) : 200;

  kv::ApiState state;
  state.hub = kv::create_realtime_hub();
  kv::RouteTable table;
  kv::register_frame_routes(table);
  auto server = kv::bench::serve_on_loopback(std::move(table), state);
  if (!server) return 1;
  const int port = server->port();

  std::vector<int> fds;
  std::vector<std::string> received(clients);
  // An HTTP/1.1 request with no Connection: close header, so each socket stays open to receive the
  // stream.
  const std::string req = "GET /api/realtime HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  // All clients connect and send their request first; only afterwards is each one waited on.
  for (int i = 0; i < clients; ++i) {
    int fd = kv::bench::connect_loopback(port);
    if (fd < 0) {
      std::cerr << "connect failed\n";
      return 1;
    }
    ::send(fd, req.data(), req.size(), 0);
    fds.push_back(fd);
  }
  // Appends received bytes until the needle shows up; the remaining time is recomputed on each
  // round, and the lambda returns false once the deadline passes, poll times out or fails, or recv
  // reports a close or an error.
  auto read_until = [&](int i, const std::string& needle, Clock::time_point deadline) {
    char buf[16384];
    while (received[i].find(needle) == std::string::npos) {
      pollfd p{fds[i], POLLIN, 0};
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (left <= 0 || ::poll(&p, 1, left) <= 0) return false;
      ssize_t n = ::recv(fds[i], buf, sizeof buf, 0);
      if (n <= 0) return false;
      received[i].append(buf, static_cast<std::size_t>(n));
    }
    return true;
  };
  // Each client gets its own 10-second deadline for the "connected" event, counted from when its
  // turn comes.
  for (int i = 0; i < clients; ++i)
    if (!read_until(i, "connected", Clock::now() + std::chrono::seconds(10))) {
      std::cerr << "client " << i << " got no connected event\n";
      return 1;
    }

  std::vector<double> delays_ms;
  for (int e = 0; e < events; ++e) {
    // The buffers are cleared so that text from earlier events cannot match this event's id.
    for (auto& r : received) r.clear();
    const std::string needle = "\"id\":\"ev" + std::to_string(e) + "\"";
    std::vector<bool> got(clients, false);
    int pending = clients;
    // The clock starts before publishing, so each delay includes the publish call itself.
    const auto start = Clock::now();
    kv::publish_realtime(state.hub, "orders", "updated", "ev" + std::to_string(e));
    std::vector<pollfd> pfds(clients);
    const auto deadline = start + std::chrono::seconds(5);
    char buf[16384];
    while (pending > 0 && Clock::now() < deadline) {
      // Clients that already received the event poll with no events, so only the waiting ones can
      // wake the loop.
      for (int i = 0; i < clients; ++i) pfds[i] = pollfd{fds[i], static_cast<short>(got[i] ? 0 : POLLIN), 0};
      // The 100 ms timeout lets the loop check the 5-second deadline again even when nothing
      // arrives.
      if (::poll(pfds.data(), pfds.size(), 100) <= 0) continue;
      for (int i = 0; i < clients; ++i) {
        if (got[i] || !(pfds[i].revents & POLLIN)) continue;
        ssize_t n = ::recv(fds[i], buf, sizeof buf, 0);
        if (n <= 0) continue;
        received[i].append(buf, static_cast<std::size_t>(n));
        if (received[i].find(needle) != std::string::npos) {
          got[i] = true;
          --pending;
          // One sample per client per event: up to 200 × 200 = 40,000 samples with the defaults.
          delays_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
      }
    }
    if (pending > 0) std::cerr << "event " << e << ": " << pending << " clients missed it\n";
    // A short pause between events.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::sort(delays_ms.begin(), delays_ms.end());
  // Picks the element at the truncated index q·(n−1) of the sorted samples: with 40,000 samples,
  // 0.95 gives index 37,999.
  auto at = [&](double q) { return delays_ms.empty() ? 0.0 : delays_ms[static_cast<std::size_t>(q * (delays_ms.size() - 1))]; };
  std::cout << "clients=" << clients << " events=" << events << " samples=" << delays_ms.size() << '\n'
            << "median_ms=" << at(0.5) << " p95_ms=" << at(0.95) << " max_ms=" << at(1.0) << std::endl;
  for (int fd : fds) ::close(fd);
  server->stop();
  return 0;
}
