// HeadlessPlatform: the platform without a desktop (no display, or
// KIVROTAN_HEADLESS=1). It runs posted tasks on the thread that calls run(),
// has no window, tray or web view, and refuses to open anything outside.
// Notifications are written to standard error.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "shell/platform/platform.h"

namespace kv::platform {

class HeadlessPlatform final : public Platform {
 public:
  HeadlessPlatform();

  bool has_desktop() const override { return false; }
  void post(std::function<void()> task) override;
  bool is_main_thread() const override;
  Result<Window*> create_window(const WindowSpec& desc) override;
  Window* window(const std::string& label) override { return nullptr; }
  Status create_tray(const TraySpec& desc) override;
  Status notify(const std::string& title, const std::string& body) override;
  Status open_uri(const std::string& uri) override;
  Status open_folder(const std::filesystem::path& folder) override;
  void set_page_call_handler(std::function<void(PageCall)> handler) override {}
  int run() override;
  void quit(int code) override;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool quitting_ = false;
  int exit_code_ = 0;
  std::atomic<std::thread::id> main_thread_;
};

}  // namespace kv::platform
