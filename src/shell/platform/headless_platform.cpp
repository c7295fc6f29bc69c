/*
 * Runs posted tasks on the thread that calls run, from a queue guarded by one mutex; every desktop
 * request except notify fails with the same text.
 */
#include "shell/platform/headless_platform.h"

#include <iostream>

namespace kv::platform {

namespace {
constexpr const char* kNoDesktop = "Área de trabalho indisponível (modo sem janela).";
}

HeadlessPlatform::HeadlessPlatform() : main_thread_(std::this_thread::get_id()) {}

void HeadlessPlatform::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

bool HeadlessPlatform::is_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

Result<Window*> HeadlessPlatform::create_window(const WindowSpec&) { return Error(kNoDesktop); }

Status HeadlessPlatform::create_tray(const TraySpec&) { return Error(kNoDesktop); }

Status HeadlessPlatform::notify(const std::string& title, const std::string& body) {
  std::cerr << "[notificação] " << title << " — " << body << '\n';
  return {};
}

Status HeadlessPlatform::open_uri(const std::string&) { return Error(kNoDesktop); }

Status HeadlessPlatform::open_folder(const std::filesystem::path&) { return Error(kNoDesktop); }

int HeadlessPlatform::run() {
  // Whichever thread calls run becomes the main thread, replacing the constructor's.
  main_thread_ = std::this_thread::get_id();
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return quitting_ || !tasks_.empty(); });
    while (!tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      // The lock is released while the task runs, so the task can call post or quit without
      // deadlocking.
      lock.unlock();
      task();
      lock.lock();
    }
    // Checked only after the queue drains, so tasks posted before quit still run.
    if (quitting_) return exit_code_;
  }
}

void HeadlessPlatform::quit(int code) {
  {
    std::lock_guard lock(mutex_);
    // Only the first quit sets the code: quit(2) then quit(0) makes run return 2.
    if (!quitting_) exit_code_ = code;
    quitting_ = true;
  }
  wake_.notify_all();
}

}  // namespace kv::platform
