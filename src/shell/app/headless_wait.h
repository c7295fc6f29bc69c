// The headless way of running: no window, tray or web view; the process
// serves until SIGTERM or SIGINT and then ends with 0.
#pragma once

#include "shell/app/running_app.h"

namespace kv {

// Blocks SIGTERM and SIGINT in the calling thread and in every thread made
// after it, so that only wait_for_exit_signal() receives them.
void block_exit_signals();

// Waits for SIGTERM or SIGINT; returns 0.
int wait_for_exit_signal();

AppHooks headless_app_hooks();

}  // namespace kv
