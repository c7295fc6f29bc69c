// Warnings of the desktop shell that nobody is shown (a notification that
// could not be displayed, a window that could not be reached): one line on
// standard error each.
#pragma once

#include <string_view>

namespace kv {

void log_desktop_warning(std::string_view what, std::string_view detail = {});

}  // namespace kv
