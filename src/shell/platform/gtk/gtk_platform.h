// The Linux desktop platform: GTK 3 windows with WebKitGTK web views, an
// Ayatana AppIndicator tray icon, libnotify notifications and GIO for
// opening links and folders. See shell/platform/platform.h for the contract.
// Besides it: from its creation on, SIGTERM and SIGINT end run() as quit(0)
// does.
#pragma once

#include <memory>

#include "shell/platform/platform.h"

namespace kv::platform {

// Initialises GTK on the calling thread, which becomes the main thread.
// Nullptr when there is no display to connect to.
std::unique_ptr<Platform> make_gtk_platform();

}  // namespace kv::platform
