// A tiny HTTP server on one loopback address for the end-to-end test: it
// serves fixed pages and records what the pages report through
// GET /report?k=<name>&v=<value>. With a certificate and key it speaks
// HTTPS instead. Each connection is served on a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace kv::testing {

class LoopbackPageServer {
 public:
  // address: "127.0.0.1", "127.0.0.2", ... (port chosen by the system).
  explicit LoopbackPageServer(const std::string& address);
  // HTTPS on address:port with the PEM certificate and key.
  LoopbackPageServer(const std::string& address, int port, const std::filesystem::path& certificate,
                     const std::filesystem::path& key);
  ~LoopbackPageServer();

  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }
  std::string origin() const;

  void set_page(const std::string& path, std::string html);

  // Waits for the report `name`; nullopt after the timeout.
  std::optional<std::string> wait_report(const std::string& name, std::chrono::milliseconds timeout);
  bool was_requested(const std::string& path);

 private:
  void listen_on(int port);
  void serve();
  void handle(int client);

  // Reads the request head and writes the answer over the plain socket or
  // its TLS session.
  class Connection;

  std::string address_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  SSL_CTX* tls_ = nullptr;
  std::mutex workers_mutex_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> pages_;
  std::map<std::string, std::string> reports_;
  std::set<std::string> requested_;
};

}  // namespace kv::testing
