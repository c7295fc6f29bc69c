/*
 * Routes each page call through the app's access check, then by name: names starting with
 * "desktop_" go to the page-command handler, and the rest go to the host operations.
 */
#include "shell/desktop/page_calls.h"

#include "shell/desktop/desktop_invoke_handler.h"
#include "shell/desktop/host_operations.h"

namespace kv {

std::string refused_call_text(const std::string& name) {
  return "Comando não permitido nesta página: " + name;
}

std::string unknown_command_text(const std::string& name) {
  return "Comando desconhecido: " + name;
}

void handle_page_call(DesktopApp& app, const platform::PageCall& call) {
  // Unknown names have no entry in the table and end here as well.
  if (!app.access()) {
    // With no access check installed, every call is refused.
    call.reply(false, error_json(refused_call_text(call.name)));
    return;
  }
  if (auto admitted = app.access()(call.window_label, call.view_label, call.top_level_url, call.name);
      !admitted) {
    call.reply(false, error_json(admitted.error().message));
    return;
  }
  if (call.name.starts_with("desktop_")) {
    // A false result means no handler knew the desktop_ name, so it is answered as unknown.
    if (!desktop_invoke_handler(app, call)) call.reply(false, error_json(unknown_command_text(call.name)));
    return;
  }
  handle_host_operation(app, call);
}

}  // namespace kv
