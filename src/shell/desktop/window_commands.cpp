/*
 * Carries out the window and data page commands on top of DesktopApp and platform::Window. Each
 * window query takes a null window or a state the platform cannot tell (an empty optional) as
 * false, and both ways out of maximized or full screen go through restore_window_size.
 */
#include "shell/desktop/window_commands.h"

#include "shell/desktop/desktop_log.h"
#include "shell/desktop/restore_window_size.h"
#include "shell/desktop/url_text.h"
#include "store/backup.h"

namespace kv {

void desktop_close(DesktopApp& app) {
  if (app.whatsapp.disable_assistant) app.whatsapp.disable_assistant();
  if (auto* w = app.main_window()) w->hide();
  // exchange(true) answers the old value, so only the first close in the process shows the tray
  // notice; later closes just hide the window.
  if (!app.state()->tray_notice_shown.exchange(true)) {
    if (auto st = app.platform().notify(kTrayNoticeTitle, kTrayNoticeBody); !st)
      log_desktop_warning("notificação não exibida", st.error().message);
  }
}

void desktop_minimize(platform::Window* window) {
  if (window) window->minimize();
}

bool desktop_is_maximized(platform::Window* window) {
  return window && window->is_maximized().value_or(false);
}

bool desktop_is_fullscreen(platform::Window* window) {
  return window && window->is_fullscreen().value_or(false);
}

bool desktop_toggle_maximize(platform::Window* window) {
  if (!window) return false;
  // Full screen is checked before maximized, so a full-screen window only leaves full screen and
  // is never maximized in the same call.
  if (window->is_fullscreen().value_or(false)) {
    window->set_fullscreen(false);
    restore_window_size(*window);
    return false;
  }
  if (window->is_maximized().value_or(false)) {
    restore_window_size(*window);
    return false;
  }
  window->maximize();
  return true;
}

bool desktop_toggle_fullscreen(platform::Window* window) {
  // An unknown state counts as not full screen, so the answer is true; with no window that true is
  // still answered though nothing changes.
  const bool next = !(window && window->is_fullscreen().value_or(false));
  if (window) window->set_fullscreen(next);
  return next;
}

Status desktop_open_data_dir(DesktopApp& app) {
  return app.platform().open_folder(app.state()->db.data_dir());
}

Result<std::string> desktop_backup_db(DesktopState& state) {
  KV_ASSIGN(auto path, backup_local_db(state.db));
  return path_display_text(path);
}

Status desktop_open_external(DesktopApp& app, const std::string& url) {
  // The empty Status is success, so a page cannot tell an ignored URL from an opened one.
  if (!is_http_url(url)) return {};
  return app.platform().open_uri(url);
}

void show_main_window(DesktopApp& app) {
  if (auto* w = app.main_window()) {
    w->show();
    w->unminimize();
    w->focus();
  }
}

void notify_desktop(DesktopApp& app, const std::string& title, const std::string& body) {
  if (auto st = app.platform().notify(title, body); !st)
    log_desktop_warning("notificação não exibida", st.error().message);
  platform::Platform& platform = app.platform();
  // The attention request runs later on the main thread; platform is captured by reference and
  // must still exist then, and window "main" is looked up again at that point.
  platform.post([&platform] {
    if (auto* w = platform.window(kMainWindowLabel)) w->request_attention();
  });
}

}  // namespace kv
