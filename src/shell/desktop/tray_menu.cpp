/*
 * Builds the tray icon from a fixed six-item menu and maps each chosen id to an action on the app.
 * The actions are showing the main window, steering it to the WhatsApp page, waking sync, making a
 * store backup, opening the data folder and quitting the platform loop. Activating the icon shows
 * the main window, and "open" is the secondary item. Failures of the backup, its notification and
 * the folder opening are only logged.
 */
#include "shell/desktop/tray_menu.h"

#include "shell/desktop/desktop_log.h"
#include "shell/desktop/url_text.h"
#include "shell/desktop/window_commands.h"
#include "store/backup.h"

namespace kv {

std::vector<platform::TrayItem> tray_menu_items() {
  return {
      {"open", "Abrir Kivrotan"},
      {"whatsapp", "Abrir WhatsApp da Loja"},
      {"sync", "Atualizar agora"},
      {"backup", "Fazer backup"},
      {"folder", "Abrir pasta de backups"},
      {"quit", "Sair do Kivrotan"},
  };
}

Status create_tray_icon(DesktopApp& app, const std::filesystem::path& icon) {
  platform::TraySpec desc;
  desc.tooltip = kTrayTooltip;
  desc.icon = icon;
  desc.items = tray_menu_items();
  desc.on_item = [&app](const std::string& id) { on_tray_menu_event(app, id); };
  desc.on_activate = [&app] { show_main_window(app); };
  desc.secondary_item = "open";
  return app.platform().create_tray(desc);
}

void on_tray_menu_event(DesktopApp& app, const std::string& id) {
  // Dereferenced without a check, so the app must have a state before any menu event arrives.
  DesktopState& state = *app.state();
  if (id == "open") {
    show_main_window(app);
  } else if (id == "whatsapp") {
    show_main_window(app);
    // The script runs only when a main window exists, and it navigates only when the page is not
    // already on the WhatsApp path.
    if (auto* w = app.main_window()) w->eval_script(kWhatsAppPageScript);
  } else if (id == "sync") {
    if (state.wake_sync) state.wake_sync();
  } else if (id == "backup") {
    auto path = backup_local_db(state.db);
    if (!path) {
      log_desktop_warning("backup não criado", path.error().message);
      return;
    }
    if (auto st = app.platform().notify(kBackupSavedTitle, path_display_text(*path)); !st)
      log_desktop_warning("notificação não exibida", st.error().message);
  } else if (id == "folder") {
    if (auto st = app.platform().open_folder(state.db.data_dir()); !st)
      log_desktop_warning("pasta não aberta", st.error().message);
  } else if (id == "quit") {
    app.platform().quit(0);
  }
}

}  // namespace kv
