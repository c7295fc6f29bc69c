/*
 * Chooses how the app runs: with a GTK desktop (window, tray, main loop) unless headless mode is
 * requested or no GTK platform can be made, otherwise headless. The desktop hooks capture the
 * desktop by reference, which holds because it lives in main until run_app returns.
 */
#include <memory>
#include <string>
#include <vector>

#include "shell/app/app_startup.h"
#include "shell/app/headless_wait.h"
#include "shell/app/startup_env.h"
#include "shell/desktop/desktop_runtime.h"
#include "shell/platform/gtk/gtk_platform.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The desktop (window, tray, main loop) where there is a display.
  std::unique_ptr<kv::DesktopRuntime> desktop;
  if (!kv::headless_requested()) {
    if (auto platform = kv::platform::make_gtk_platform())
      desktop = std::make_unique<kv::DesktopRuntime>(std::move(platform));
  }
  // Reached both when headless mode is requested and when the GTK platform could not be made.
  if (!desktop) return kv::run_app(args, kv::headless_app_hooks());

  kv::AppHooks hooks;
  hooks.on_second_instance = [&](const std::vector<std::string>&) { desktop->show_main_window_later(); };
  hooks.notify = [&](const std::string& title, const std::string& body) { desktop->notify(title, body); };
  // The desktop loop gets the running app's database, sync handles and addresses, and its result
  // is the app's exit.
  hooks.wait_for_exit = [&](kv::RunningApp& app) {
    kv::DesktopLaunch launch;
    launch.db = app.api.db;
    launch.sync = app.api.sync;
    launch.wake_sync = app.api.wake_sync;
    launch.start_url = app.start_url;
    launch.local_origin = app.local_origin;
    return desktop->run(launch);
  };
  return kv::run_app(args, hooks);
}
