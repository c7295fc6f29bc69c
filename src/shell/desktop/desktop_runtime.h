// DesktopRuntime: the desktop way of running the program once start-up has
// the store and the local server. It owns the platform (made on the main
// thread before start-up), builds the DesktopApp, the tray and the main
// window, starts the update loop and runs the main loop until "quit" (or
// SIGTERM or SIGINT, which end it the same way).
//
// show_main_window_later() and notify() may be called from any thread from
// the start on (the single-instance listener, the sync part); before the
// window exists they do what they can (a notification still shows).
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "shell/desktop/desktop_app.h"

namespace kv {

struct DesktopLaunch {
  LocalDb db;
  std::shared_ptr<SyncState> sync;
  std::function<void()> wake_sync;
  std::string start_url;
  std::string local_origin;
  std::filesystem::path icon;  // empty: find_app_icon() (shell/desktop/app_icon.h)
  // Before an installed update restarts the program: releases what the new
  // process needs (the one-instance endpoint); and taking it back when the
  // restart failed.
  std::function<void()> before_restart;
  std::function<void()> restart_failed;
};

class DesktopRuntime {
 public:
  explicit DesktopRuntime(std::unique_ptr<platform::Platform> platform);
  ~DesktopRuntime();

  // Main thread: builds everything and runs the main loop; returns the exit
  // code. Start-up failures (tray or window) are written on standard error
  // and answered with exit code 101.
  int run(const DesktopLaunch& launch);

  // Any thread: show, unminimize and focus the main window (second launch).
  void show_main_window_later();
  // Any thread: notify_desktop.
  void notify(const std::string& title, const std::string& body);

  platform::Platform& platform() { return *platform_; }

 private:
  std::unique_ptr<platform::Platform> platform_;
  std::unique_ptr<DesktopApp> app_;
  std::atomic<DesktopApp*> ready_{nullptr};
};

}  // namespace kv
