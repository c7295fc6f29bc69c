// RunningApp: what start-up has built once the local server listens, handed
// to the step that keeps the process alive (the desktop main loop, or the
// headless wait for a signal).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shell/app/single_instance.h"
#include "shell/app/sync_setup.h"
#include "shell/server/api_state.h"

namespace kv {

class LocalServer;

struct RunningApp {
  std::filesystem::path data_dir;
  ApiState api;               // the store, hub, sync state and wake-up the router got
  SyncSetup sync;
  LocalServer* server = nullptr;
  std::string start_url;      // the main window's start URL
  std::string local_origin;   // "http://127.0.0.1:<port>"
};

// How the process runs once it is up. The headless variant is
// headless_app_hooks(); the desktop variant supplies its own.
struct AppHooks {
  // Runs first, before any thread exists.
  std::function<void()> before_threads;
  // A second start handed over (called on the single-instance thread).
  SecondInstanceCallback on_second_instance;
  // Desktop notifications for the sync part.
  Notifier notify;
  // Keeps the process alive until it should end; returns the exit code.
  std::function<int(RunningApp&)> wait_for_exit;
};

}  // namespace kv
