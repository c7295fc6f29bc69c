// A tiny HTTP server on one loopback address for the end-to-end test: it
// serves fixed pages and records what the pages report through
// GET /report?k=<name>&v=<value>.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace kv::testing {

class LoopbackPageServer {
 public:
  // address: "127.0.0.1", "127.0.0.2", ... (port chosen by the system).
  explicit LoopbackPageServer(const std::string& address);
  ~LoopbackPageServer();

  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }
  std::string origin() const;

  void set_page(const std::string& path, std::string html);

  // Waits for the report `name`; nullopt after the timeout.
  std::optional<std::string> wait_report(const std::string& name, std::chrono::milliseconds timeout);
  bool was_requested(const std::string& path);

 private:
  void serve();
  void handle(int client);

  std::string address_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> pages_;
  std::map<std::string, std::string> reports_;
  std::set<std::string> requested_;
};

}  // namespace kv::testing
