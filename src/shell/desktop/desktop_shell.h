// Bringing up the desktop: the page-call handler, the tray icon with its
// menu, and the main window "main" (hidden, undecorated, 1100 x 680 with a
// minimum of 840 x 520, centred, showing the start URL under the navigation
// filter), which is then shown, maximized and focused. Closing it hides it.
#pragma once

#include <filesystem>
#include <string>

#include "shell/desktop/desktop_app.h"

namespace kv {

// The main window's browsing data (the web app's sign-in cookies, site data
// and HTTP cache), a private folder inside the data folder.
inline constexpr const char* kMainBrowsingDataFolder = "main-webview";

struct MainWindowOptions {
  std::string start_url;
  std::string local_origin;    // "http://127.0.0.1:<port>"
  std::filesystem::path icon;  // may be empty
};

platform::WindowSpec main_window_spec(DesktopApp& app, const MainWindowOptions& options);

// Creates the main window and shows it maximized and focused.
Status open_main_window(DesktopApp& app, const MainWindowOptions& options);

// Installs the page-call handler, builds the tray and opens the main window.
// An error (tray or window could not be built) stops start-up.
Status setup_desktop_shell(DesktopApp& app, const MainWindowOptions& options);

}  // namespace kv
