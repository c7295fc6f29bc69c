// The desktop host's own operations that the main pages use besides the
// page commands: the page's title bar (drag, minimize, maximize, restore,
// full screen, show, focus, close), the application's name, version and
// identifier, notifications and opening mail, telephone and web links. Other
// operations that the access table admits answer a clear refusal.
#pragma once

#include "shell/desktop/desktop_app.h"

namespace kv {

// Answers the call (main thread). The access check has admitted it.
void handle_host_operation(DesktopApp& app, const platform::PageCall& call);

}  // namespace kv
