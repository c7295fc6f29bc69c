// FakeRemote: a scripted stand-in for the remote service in tests.
//
// A tiny HTTP/1.1 server on 127.0.0.1 (a port of its own, chosen by the
// system) built on plain POSIX sockets with one thread per connection. Each
// route (method and path, query string ignored) has a script of replies:
// they are used in order and the last one repeats. A reply may wait before
// answering, drop the connection without answering, or answer as an event
// stream whose lines are sent one by one. Every request received is logged
// (method, target, headers, body). Routes without a script answer 404.
// Every connection is closed after one exchange.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kv::test {

struct FakeReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // wait before answering (or dropping)
  bool drop = false;                   // close the connection without answering

  // Event stream: when `stream` is set the answer has no length, its body is
  // `lines` (each followed by "\n"), sent with `line_interval` between them,
  // and the connection stays open for `hold` afterwards (or until stop()).
  bool stream = false;
  std::vector<std::string> lines{};
  std::chrono::milliseconds line_interval{0};
  std::chrono::milliseconds hold{0};

  static FakeReply json(int status, const nlohmann::json& value);
  static FakeReply text(int status, std::string body);
  static FakeReply dropped(std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  static FakeReply event_stream(std::vector<std::string> lines,
                                std::chrono::milliseconds hold = std::chrono::milliseconds(0),
                                std::chrono::milliseconds line_interval = std::chrono::milliseconds(0));
  FakeReply&& after(std::chrono::milliseconds d) && {
    delay = d;
    return std::move(*this);
  }
};

struct FakeRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // without the query string
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::steady_clock::time_point at;

  // First value of the header (case-insensitive), or empty.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  // The body parsed as JSON (discarded on error).
  nlohmann::json json() const;
};

class FakeRemote {
 public:
  FakeRemote();
  ~FakeRemote();
  FakeRemote(const FakeRemote&) = delete;
  FakeRemote& operator=(const FakeRemote&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  // This remote behind an address that the remote-address rule does not take
  // for this machine: plain http to 127.0.0.1 written as one number. The HTTP
  // client still reaches the fake with it, so a call made in spite of the
  // rule shows up here and never leaves the machine.
  std::string disguised_base_url() const;

  // One reply, repeated for every request of the route.
  void on(const std::string& method, const std::string& path, FakeReply reply);
  // Replies used in order; the last one repeats.
  void script(const std::string& method, const std::string& path, std::vector<FakeReply> replies);

  std::vector<FakeRequest> requests() const;
  std::vector<FakeRequest> requests_to(const std::string& method, const std::string& path) const;
  std::size_t count(const std::string& method, const std::string& path) const;
  void clear_log();
  // Waits until at least n requests of the route were received.
  bool wait_for(const std::string& method, const std::string& path, std::size_t n,
                std::chrono::milliseconds timeout) const;
  // Number of connections currently open.
  int open_connections() const { return open_connections_.load(); }

  // Stops accepting, closes every connection and joins the threads.
  void stop();

 private:
  void accept_loop();
  void serve(int fd);
  FakeReply next_reply(const std::string& method, const std::string& path);
  bool sleep_unless_stopped(std::chrono::milliseconds d);

  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> open_connections_{0};
  std::thread acceptor_;

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::map<std::string, std::vector<FakeReply>> scripts_;  // "METHOD path"
  std::vector<FakeRequest> log_;
  std::vector<std::thread> workers_;
  std::vector<int> client_fds_;
};

}  // namespace kv::test
