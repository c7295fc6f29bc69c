/*
 * Builds the main window's spec from the built-in configuration and the launch options, then
 * brings the shell up in a fixed order. The page-call handler is installed first, so it is in
 * place before any page loads. The tray is built next, and the window is created only if the tray
 * succeeded. Each step's failure ends setup early as a Status.
 */
#include "shell/desktop/desktop_shell.h"

#include "config/app_config.h"
#include "shell/desktop/main_navigation.h"
#include "shell/desktop/page_calls.h"
#include "shell/desktop/tray_menu.h"
#include "shell/desktop/window_commands.h"

namespace kv {

platform::WindowSpec main_window_spec(DesktopApp& app, const MainWindowOptions& options) {
  const auto settings = config::built_in_app_config().main_window;
  platform::WindowSpec desc;
  desc.label = kMainWindowLabel;
  desc.title = settings.title;
  desc.size = {static_cast<double>(settings.width), static_cast<double>(settings.height)};
  desc.min_size = {static_cast<double>(settings.min_width), static_cast<double>(settings.min_height)};
  desc.decorated = settings.decorations;
  desc.resizable = settings.resizable;
  desc.icon = options.icon;
  desc.start_url = options.start_url;
  // Without a state, no browsing-data folder is set and the field keeps its default.
  if (app.state()) desc.browsing_data_dir = app.state()->db.data_dir() / kMainBrowsingDataFolder;
  desc.navigation_allowed = [origin = options.local_origin](const std::string& url) {
    return main_navigation_allowed(origin, url);
  };
  // The close button calls desktop_close rather than closing the window directly.
  desc.on_close_requested = [&app] { desktop_close(app); };
  return desc;
}

Status open_main_window(DesktopApp& app, const MainWindowOptions& options) {
  KV_ASSIGN(platform::Window * window, app.platform().create_window(main_window_spec(app, options)));
  window->show();
  window->maximize();
  window->focus();
  return {};
}

Status setup_desktop_shell(DesktopApp& app, const MainWindowOptions& options) {
  app.platform().set_page_call_handler([&app](platform::PageCall call) { handle_page_call(app, call); });
  KV_TRY(create_tray_icon(app, options.icon));
  return open_main_window(app, options);
}

}  // namespace kv
