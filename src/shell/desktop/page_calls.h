// handle_page_call: every call a page makes goes through here. The view's
// label, its window's label and its current top-level URL are checked
// against the access table first; a refused call runs nothing. Admitted
// page commands go to desktop_invoke_handler, host operations to
// handle_host_operation. Main thread.
#pragma once

#include "shell/desktop/desktop_app.h"

namespace kv {

void handle_page_call(DesktopApp& app, const platform::PageCall& call);

// The refusal texts.
std::string refused_call_text(const std::string& name);
std::string unknown_command_text(const std::string& name);

}  // namespace kv
