// desktop_invoke_handler: the dispatcher of the 23 page commands.
//
// It matches the name byte for byte, decodes the named arguments (an
// argument error names the command and the argument, and the body does not
// run), then either runs the body inline on the main thread and answers at
// once, or starts it as a task on the workers, which answers when it ends.
// The access check has already admitted the call (see page_calls.h).
#pragma once

#include <string>
#include <string_view>

#include "shell/desktop/desktop_app.h"

namespace kv {

enum class CommandKind { Inline, Task };

struct CommandInfo {
  std::string_view name;
  CommandKind kind;
};

// The 23 commands with their kinds, in byte order of the names.
const CommandInfo* find_desktop_command(std::string_view name);

// Answers the call and returns true when the name is a command whose body is
// present; returns false without answering otherwise (the caller refuses the
// call as an unknown command). Main thread.
bool desktop_invoke_handler(DesktopApp& app, const platform::PageCall& call);

// JSON text of an error answer (a JSON string; invalid UTF-8 replaced).
std::string error_json(std::string_view text);
// JSON text of a value.
std::string value_json(const nlohmann::json& value);
std::string value_json(const nlohmann::ordered_json& value);

}  // namespace kv
