/*
 * Runs the desktop program. run() copies the launch's store handle, sync state and wake function
 * into a shared DesktopState, builds the update machinery with the launch's restart hooks and
 * creates the DesktopApp. It then installs the page-call handler, tray and main window, adds the
 * WhatsApp assistant, starts the update loop and blocks in the platform's main loop. ready_ points
 * at the app only between a successful setup and the loop's return. Work from other threads checks
 * it: show_main_window_later() posts a task that does nothing without an app, and notify() falls
 * back to a plain platform notification.
 */
#include "shell/desktop/desktop_runtime.h"

#include <iostream>

#include "config/app_config.h"
#include "shell/desktop/app_icon.h"
#include "shell/desktop/desktop_log.h"
#include "shell/desktop/desktop_shell.h"
#include "shell/desktop/print_commands.h"
#include "shell/desktop/whatsapp_commands.h"
#include "shell/desktop/window_commands.h"
#include "shell/updates/linux_updater.h"
#include "shell/updates/update_loop.h"

namespace kv {

DesktopRuntime::DesktopRuntime(std::unique_ptr<platform::Platform> platform) : platform_(std::move(platform)) {}

DesktopRuntime::~DesktopRuntime() = default;

int DesktopRuntime::run(const DesktopLaunch& launch) {
  auto state = std::make_shared<DesktopState>();
  state->db = launch.db;
  state->sync = launch.sync;
  state->wake_sync = launch.wake_sync;

  const auto config = config::built_in_app_config();
  BundleInstallerHooks hooks;
  hooks.before_restart = launch.before_restart;
  hooks.restart_failed = launch.restart_failed;
  DesktopUpdates updates = make_desktop_updates(config, std::move(hooks));
  app_ = std::make_unique<DesktopApp>(*platform_, state, updates);
  app_->print = built_in_print_commands();

  MainWindowOptions options;
  options.start_url = launch.start_url;
  options.local_origin = launch.local_origin;
  options.icon = launch.icon.empty() ? find_app_icon() : launch.icon;
  if (auto st = setup_desktop_shell(*app_, options); !st) {
    std::cerr << "Falha ao preparar a janela do Kivrotan: " << st.error().message << std::endl;
    // Exit code 101 means the tray or the window could not be built; ready_ is still null at this
    // point.
    return 101;
  }
  install_whatsapp_assistant(*app_);
  // Published only after the window and the assistant exist; until then notify() uses the platform
  // directly.
  ready_ = app_.get();

  platform::Platform& platform = *platform_;
  // The loop's own checks announce a ready release; they do not ask for the
  // window's attention.
  start_update_loop(updates, [&platform](const std::string& title, const std::string& body) {
    if (auto st = platform.notify(title, body); !st) log_desktop_warning("notificação não exibida", st.error().message);
  });

  int code = platform_->run();
  // Cleared before returning, so tasks and notifications arriving after the loop has ended stop
  // reaching the app.
  ready_ = nullptr;
  return code;
}

void DesktopRuntime::show_main_window_later() {
  platform_->post([this] {
    if (DesktopApp* app = ready_.load()) show_main_window(*app);
  });
}

void DesktopRuntime::notify(const std::string& title, const std::string& body) {
  if (DesktopApp* app = ready_.load())
    notify_desktop(*app, title, body);
  else if (auto st = platform_->notify(title, body); !st)
    log_desktop_warning("notificação não exibida", st.error().message);
}

}  // namespace kv
