/*
 * Implements the test HTTP(S) server. listen_on binds the listening socket and starts serve on a
 * thread; serve polls for connections and gives each one its own worker thread running handle;
 * handle reads one request head, answers from the page table or records a /report query, and the
 * worker then closes the socket. The pages, reports and requested paths all share mutex_, and
 * changed_ wakes wait_report when a report arrives. The destructor sets stopping_ so serve exits
 * within one poll interval, then joins every worker before closing the socket and freeing the TLS
 * context.
 */
#include "loopback_page_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/time.h>

#include <cstring>

namespace kv::testing {

namespace {

// Percent-decodes and turns '+' into a space, so "a%20b+c" gives "a b c"; a '%' without two
// characters after it is copied as it stands.
std::string url_decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else if (s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// Returns the decoded value of the first '&'-separated part starting with key=, or an empty string
// when none does; with key "v", "k=a&v=x+y" gives "x y".
std::string query_value(const std::string& query, const std::string& key) {
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    std::string part = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    // rfind with position 0 is a prefix test, and the '=' in the prefix keeps key "k" from
    // matching a part such as "kk=1".
    if (part.rfind(key + "=", 0) == 0) return url_decode(part.substr(key.size() + 1));
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return {};
}

}  // namespace

class LoopbackPageServer::Connection {
 public:
  Connection(int fd, SSL_CTX* tls) : fd_(fd) {
    // A peer that says nothing does not hold the connection for long.
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Without a TLS context, reads and writes go straight to the socket; with one, the handshake
    // runs here and any failure is kept in failed_ for ok().
    if (!tls) return;
    ssl_ = SSL_new(tls);
    if (!ssl_ || SSL_set_fd(ssl_, fd) != 1 || SSL_accept(ssl_) != 1) failed_ = true;
  }
  // Shutdown is sent only after a completed handshake; the socket itself is closed by the worker
  // lambda in serve, not here.
  ~Connection() {
    if (ssl_) {
      if (!failed_) SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
  }
  bool ok() const { return !failed_; }
  // Returns the byte count, or 0 or a negative value at end or error; handle stops on any n <= 0,
  // including a receive timeout.
  long read(char* buf, size_t size) {
    if (ssl_) return SSL_read(ssl_, buf, static_cast<int>(size));
    return ::recv(fd_, buf, size, 0);
  }
  long write(const char* data, size_t size) {
    if (ssl_) return SSL_write(ssl_, data, static_cast<int>(size));
    // MSG_NOSIGNAL makes a write to a peer that has gone away return an error instead of raising
    // SIGPIPE.
    return ::send(fd_, data, size, MSG_NOSIGNAL);
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  bool failed_ = false;
};

// Port 0 lets the system choose; listen_on reads the chosen port back into port_.
LoopbackPageServer::LoopbackPageServer(const std::string& address) : address_(address) { listen_on(0); }

LoopbackPageServer::LoopbackPageServer(const std::string& address, int port,
                                       const std::filesystem::path& certificate, const std::filesystem::path& key)
    : address_(address) {
  tls_ = SSL_CTX_new(TLS_server_method());
  // If the context, certificate or key cannot be loaded, listen_on is never called, so fd_ stays
  // -1 and ok() is false.
  if (!tls_ || SSL_CTX_use_certificate_chain_file(tls_, certificate.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls_, key.c_str(), SSL_FILETYPE_PEM) != 1)
    return;
  listen_on(port);
}

void LoopbackPageServer::listen_on(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // address_ must be a dotted IPv4 literal. Any failure here closes the socket and leaves fd_ at
  // -1, and no serving thread is started.
  if (::inet_pton(AF_INET, address_.c_str(), &addr.sin_addr) != 1 ||
      ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  // getsockname gives the real port when 0 was requested.
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LoopbackPageServer::~LoopbackPageServer() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  // No new worker can be added once thread_ has been joined, so the workers are joined here
  // without workers_mutex_.
  for (auto& w : workers_) w.join();
  if (fd_ >= 0) ::close(fd_);
  if (tls_) SSL_CTX_free(tls_);
}

std::string LoopbackPageServer::origin() const {
  return std::string(tls_ ? "https://" : "http://") + address_ + ":" + std::to_string(port_);
}

void LoopbackPageServer::set_page(const std::string& path, std::string html) {
  std::lock_guard lock(mutex_);
  pages_[path] = std::move(html);
}

std::optional<std::string> LoopbackPageServer::wait_report(const std::string& name,
                                                           std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate is checked under the lock first, so a report that has already arrived returns at
  // once; a report with an empty value still counts.
  if (!changed_.wait_for(lock, timeout, [&] { return reports_.count(name) > 0; })) return std::nullopt;
  return reports_[name];
}

bool LoopbackPageServer::was_requested(const std::string& path) {
  std::lock_guard lock(mutex_);
  return requested_.count(path) > 0;
}

void LoopbackPageServer::serve() {
  while (!stopping_) {
    pollfd p{fd_, POLLIN, 0};
    // The 100 ms poll timeout is what lets the loop notice stopping_.
    if (::poll(&p, 1, 100) <= 0) continue;
    int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(workers_mutex_);
    workers_.emplace_back([this, client] {
      handle(client);
      ::close(client);
    });
  }
}

void LoopbackPageServer::handle(int client) {
  Connection conn(client, tls_);
  if (!conn.ok()) return;
  std::string request;
  char buf[4096];
  // Reads until the blank line that ends the head, or until 64 KiB; any request body is ignored.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    long n = conn.read(buf, sizeof buf);
    if (n <= 0) return;
    request.append(buf, static_cast<size_t>(n));
  }
  // For "GET /report?k=a&v=b HTTP/1.1", the target is "/report?k=a&v=b", the path is "/report" and
  // the query is "k=a&v=b".
  size_t sp1 = request.find(' ');
  size_t sp2 = request.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return;
  std::string target = request.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string path = target.substr(0, target.find('?'));
  std::string query = target.find('?') == std::string::npos ? "" : target.substr(target.find('?') + 1);

  std::string status = "404 Not Found", body = "nada", type = "text/plain";
  {
    std::lock_guard lock(mutex_);
    // Every path is recorded before the answer is chosen, including unknown ones that get the 404.
    requested_.insert(path);
    if (path == "/report") {
      // A report without k is stored under the empty name; a later report with the same k replaces
      // the earlier one.
      reports_[query_value(query, "k")] = query_value(query, "v");
      status = "200 OK";
      body = "ok";
      changed_.notify_all();
    } else if (auto it = pages_.find(path); it != pages_.end()) {
      status = "200 OK";
      body = it->second;
      type = "text/html; charset=utf-8";
    }
  }
  // The exact Content-Length and Connection: close let the client read one whole answer and then
  // see the socket close.
  std::string response = "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                         "\r\nCache-Control: no-store\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n\r\n" + body;
  size_t sent = 0;
  // A write may send only part of the data, so the loop resumes from sent until all is written or
  // the write fails.
  while (sent < response.size()) {
    long n = conn.write(response.data() + sent, response.size() - sent);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

}  // namespace kv::testing
