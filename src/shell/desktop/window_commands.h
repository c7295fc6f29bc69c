// The bodies of the window and data page commands. Window operations never
// fail towards the page: their failures are dropped and failed queries
// answer false. All of them run on the main thread.
#pragma once

#include <string>

#include "shell/desktop/desktop_app.h"

namespace kv {

inline constexpr const char* kTrayNoticeTitle = "Kivrotan continua ativo na bandeja";
inline constexpr const char* kTrayNoticeBody =
    "Você segue recebendo chamados e pedidos em tempo real. Clique no ícone na bandeja para abrir "
    "novamente.";

// Switches the WhatsApp assistant off, hides window "main" and, the first
// time in the process, says that the program goes on in the tray.
void desktop_close(DesktopApp& app);

void desktop_minimize(platform::Window* window);
bool desktop_is_maximized(platform::Window* window);
bool desktop_is_fullscreen(platform::Window* window);
// Full screen: leave it and restore the size (false). Maximized: restore
// (false). Otherwise maximize (true).
bool desktop_toggle_maximize(platform::Window* window);
// Switches full screen and answers the new state.
bool desktop_toggle_fullscreen(platform::Window* window);

// Opens the data folder (the one holding the database, not its backups).
Status desktop_open_data_dir(DesktopApp& app);
// Writes a backup of the database and answers its full path.
Result<std::string> desktop_backup_db(DesktopState& state);
// Opens an http or https URL in the user's browser; any other URL is
// ignored (and answered with success as well).
Status desktop_open_external(DesktopApp& app, const std::string& url);

// Show, unminimize and focus window "main" (tray, second launch).
void show_main_window(DesktopApp& app);

// Shows a desktop notification and marks window "main" as wanting
// attention. Callable from any thread; never waits for the main thread; a
// failure is logged and otherwise ignored.
void notify_desktop(DesktopApp& app, const std::string& title, const std::string& body);

}  // namespace kv
