/*
 * Runs the scripted HTTP fake. The constructor binds a kernel-chosen loopback port and starts the
 * accept thread. accept_loop hands each connection to its own worker running serve, which reads
 * one request, logs it and wakes wait_for, takes the route's next scripted reply, writes it (plain
 * or streamed), then closes. mutex_ guards the scripts, the log, the worker list and the open
 * client descriptors. cv_ serves both wait_for and the sleeps that stop() must be able to cut
 * short.
 */
#include "support/fake_remote.h"
#include "support/send_all.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace kv::test {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  // Lengths are compared first; each char goes through unsigned char before tolower, since tolower
  // on a negative char is undefined.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips spaces and tabs from both ends and a trailing '\r', so " text/plain\r" becomes
// "text/plain".
std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// Status codes not listed here still get a reason phrase, so 418 goes out as "HTTP/1.1 418
// Status".
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

FakeReply FakeReply::json(int status, const nlohmann::json& value) {
  FakeReply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = value.dump();
  return r;
}

FakeReply FakeReply::text(int status, std::string body) {
  FakeReply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.body = std::move(body);
  return r;
}

// A dropped reply needs no status or body: serve closes the connection after the delay without
// writing anything.
FakeReply FakeReply::dropped(std::chrono::milliseconds delay) {
  FakeReply r;
  r.drop = true;
  r.delay = delay;
  return r;
}

FakeReply FakeReply::event_stream(std::vector<std::string> lines, std::chrono::milliseconds hold,
                                  std::chrono::milliseconds line_interval) {
  FakeReply r;
  r.stream = true;
  r.headers.emplace_back("Content-Type", "text/event-stream");
  r.lines = std::move(lines);
  r.hold = hold;
  r.line_interval = line_interval;
  return r;
}

// Returns the first matching header; later duplicates are ignored.
std::string FakeRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return {};
}

bool FakeRequest::has_header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return true;
  return false;
}

// Parsing without exceptions makes a malformed body come back as a discarded value instead of
// throwing.
nlohmann::json FakeRequest::json() const { return nlohmann::json::parse(body, nullptr, false); }

FakeRemote::FakeRemote() {
  // Close-on-exec keeps helper programs started by a test from inheriting the listening socket.
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("fake remote: socket");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("fake remote: bind");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The thread starts last, once listen_fd_ and port_ are set.
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeRemote::~FakeRemote() { stop(); }

std::string FakeRemote::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string FakeRemote::disguised_base_url() const { return "http://2130706433:" + std::to_string(port_); }

void FakeRemote::on(const std::string& method, const std::string& path, FakeReply reply) {
  script(method, path, {std::move(reply)});
}

// Setting a script replaces any earlier one for the route, so its sequence starts over.
void FakeRemote::script(const std::string& method, const std::string& path, std::vector<FakeReply> replies) {
  std::lock_guard lock(mutex_);
  scripts_[method + " " + path] = std::move(replies);
}

std::vector<FakeRequest> FakeRemote::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<FakeRequest> FakeRemote::requests_to(const std::string& method, const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<FakeRequest> out;
  for (const auto& r : log_)
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

std::size_t FakeRemote::count(const std::string& method, const std::string& path) const {
  return requests_to(method, path).size();
}

void FakeRemote::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

bool FakeRemote::wait_for(const std::string& method, const std::string& path, std::size_t n,
                          std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate recounts the log on each wakeup (serve notifies after every logged request) and
  // yields false if the timeout passes first.
  return cv_.wait_for(lock, timeout, [&] {
    std::size_t c = 0;
    for (const auto& r : log_)
      if (r.method == method && r.path == path) ++c;
    return c >= n;
  });
}

void FakeRemote::stop() {
  // The exchange makes stop idempotent, so the destructor's call after an explicit stop returns at
  // once.
  if (stopping_.exchange(true)) return;
  cv_.notify_all();
  // The acceptor is joined before workers_ is taken, so no worker can be added after the move.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // Shutting the client sockets wakes workers blocked in recv or poll; they are joined outside
    // the lock because their finish step takes mutex_.
    for (int fd : client_fds_) ::shutdown(fd, SHUT_RDWR);
    workers = std::move(workers_);
  }
  cv_.notify_all();
  for (auto& t : workers)
    if (t.joinable()) t.join();
  ::close(listen_fd_);
}

void FakeRemote::accept_loop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms poll timeout makes the loop recheck stopping_ at least that often.
    int r = ::poll(&p, 1, 50);
    if (r <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    // A connection accepted once stopping is set is closed instead of getting a worker.
    if (stopping_) {
      ::close(fd);
      break;
    }
    client_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

bool FakeRemote::sleep_unless_stopped(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  // Gives true when the whole duration passed and false when stop() woke it early.
  return !cv_.wait_for(lock, d, [&] { return stopping_.load(); });
}

FakeReply FakeRemote::next_reply(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  auto it = scripts_.find(method + " " + path);
  if (it == scripts_.end() || it->second.empty()) return FakeReply::text(404, "not found");
  FakeReply r = it->second.front();
  // The last reply is never erased, so it repeats: with the script {A, B}, requests get A, then B,
  // B, and so on.
  if (it->second.size() > 1) it->second.erase(it->second.begin());
  return r;
}

void FakeRemote::serve(int fd) {
  ++open_connections_;
  // The fd leaves client_fds_ before it is closed, so stop() never shuts down a descriptor number
  // that has since been reused.
  auto finish = [&] {
    {
      std::lock_guard lock(mutex_);
      client_fds_.erase(std::remove(client_fds_.begin(), client_fds_.end(), fd), client_fds_.end());
    }
    ::close(fd);
    --open_connections_;
  };

  std::string data;
  char buf[8192];
  std::size_t header_end = std::string::npos;
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Reading headers gives up past about 1 MiB or when the peer closes or fails; such a request
    // is never logged.
    if (n <= 0 || data.size() > (1u << 20)) return finish();
    data.append(buf, static_cast<std::size_t>(n));
  }

  FakeRequest req;
  req.at = std::chrono::steady_clock::now();
  std::string_view head(data.data(), header_end);
  auto line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  auto sp1 = request_line.find(' ');
  // The request line is split on its first two spaces as "METHOD target version".
  auto sp2 = request_line.find(' ', sp1 + 1);
  req.method = std::string(request_line.substr(0, sp1));
  req.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
  // "/x?a=1" becomes the path "/x", the key routes and requests_to match on.
  req.path = req.target.substr(0, req.target.find('?'));
  std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    auto e = head.find("\r\n", pos);
    if (e == std::string_view::npos) e = head.size();
    std::string_view line = head.substr(pos, e - pos);
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
      req.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    pos = e + 2;
  }
  std::size_t content_length = 0;
  if (auto cl = req.header("Content-Length"); !cl.empty()) content_length = std::stoul(cl);
  // Answering 100 Continue lets a client that waits for it go on and send the body.
  if (iequals(req.header("Expect"), "100-continue")) send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
  // Bytes already read past the blank line are the start of the body.
  req.body = data.substr(header_end + 4);
  while (req.body.size() < content_length) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // If the peer closes early, the request is logged with a short body.
    if (n <= 0) break;
    req.body.append(buf, static_cast<std::size_t>(n));
  }

  {
    std::lock_guard lock(mutex_);
    log_.push_back(req);
  }
  cv_.notify_all();

  FakeReply reply = next_reply(req.method, req.path);
  // The delay can be cut short by stop(), which closes the connection without an answer; a drop
  // reply closes right after its delay.
  if (reply.delay.count() > 0 && !sleep_unless_stopped(reply.delay)) return finish();
  if (reply.drop) return finish();

  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
  // Added to every answer, matching the one exchange per connection.
  out += "Connection: close\r\n";
  if (!reply.stream) {
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
    send_all(fd, out);
    return finish();
  }
  // A stream carries no Content-Length, so its end is marked only by closing the connection.
  out += "Cache-Control: no-cache\r\n\r\n";
  if (!send_all(fd, out)) return finish();
  for (std::size_t i = 0; i < reply.lines.size(); ++i) {
    // The interval falls between lines only, not before the first.
    if (i > 0 && reply.line_interval.count() > 0 && !sleep_unless_stopped(reply.line_interval)) return finish();
    if (!send_all(fd, reply.lines[i] + "\n")) return finish();
  }
  // Hold the stream open until the time is up, the test stops, or the client
  // hangs up.
  auto until = std::chrono::steady_clock::now() + reply.hold;
  while (!stopping_ && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    // Polling every 20 ms rechecks stopping_ and the deadline. A recv of 0 means the client
    // closed, and any data it sent is discarded.
    if (::poll(&p, 1, 20) > 0) {
      if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) break;
      if (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) == 0) break;
    }
  }
  finish();
}

}  // namespace kv::test
