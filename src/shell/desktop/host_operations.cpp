/*
 * Dispatches an admitted host operation by name and answers through the call's reply exactly once
 * in every branch. Operations act on the window the call came from, on the app's facts, on
 * notifications or on the system opener. Window operations answer success with "null" even when
 * the calling window label no longer resolves, so the page sees no error for a vanished window.
 * Unreadable arguments, an untitled notification, a URL the opener table refuses and any
 * unrecognized name answer false with an error JSON.
 */
#include "shell/desktop/host_operations.h"

#include "config/access_check.h"
#include "config/host_operations.h"
#include "shell/desktop/command_args.h"
#include "shell/desktop/desktop_invoke_handler.h"
#include "shell/desktop/url_text.h"
#include "shell/desktop/window_commands.h"

namespace kv {

using nlohmann::json;
namespace op = config::host_op;

namespace {

// Also answered: whether the window is shown (the page can tell it was hidden).
constexpr std::string_view kIsVisible = "host-window.is_visible";

std::string bool_text(bool b) { return b ? "true" : "false"; }

// Title and body of a notification request: {"title", "body"} directly or
// inside "options".
std::pair<std::string, std::string> notification_texts(const json& args) {
  // An object under "options" replaces the top level entirely; e.g.
  // {"title":"A","options":{"body":"B"}} yields an empty title and body "B".
  const json* source = &args;
  if (args.is_object() && args.contains("options") && args["options"].is_object())
    source = &args["options"];
  std::string title, body;
  // A non-object source, or a non-string title or body, leaves that text empty, and the caller
  // treats an empty title as missing.
  if (source->is_object()) {
    if (auto it = source->find("title"); it != source->end() && it->is_string()) title = *it;
    if (auto it = source->find("body"); it != source->end() && it->is_string()) body = *it;
  }
  return {title, body};
}

}  // namespace

void handle_host_operation(DesktopApp& app, const platform::PageCall& call) {
  const std::string& name = call.name;
  const auto& reply = call.reply;
  platform::Window* window = app.platform().window(call.window_label);
  // JSON null is the reply for operations that return no value.
  const std::string ok = "null";

  if (name == op::kStartDragging) {
    if (window) window->start_dragging();
    reply(true, ok);
  } else if (name == op::kMinimize) {
    if (window) window->minimize();
    reply(true, ok);
  } else if (name == op::kMaximize) {
    if (window) window->maximize();
    reply(true, ok);
  } else if (name == op::kUnmaximize) {
    if (window) window->unmaximize();
    reply(true, ok);
  } else if (name == op::kToggleMaximize) {
    if (window) {
      // An unknown maximized state counts as not maximized, so the toggle then maximizes.
      if (window->is_maximized().value_or(false))
        window->unmaximize();
      else
        window->maximize();
    }
    reply(true, ok);
  } else if (name == op::kIsMaximized) {
    reply(true, bool_text(desktop_is_maximized(window)));
  } else if (name == op::kIsFullscreen) {
    reply(true, bool_text(desktop_is_fullscreen(window)));
  } else if (name == kIsVisible) {
    // A missing window or an unknown visibility answers false.
    reply(true, bool_text(window && window->is_visible().value_or(false)));
  } else if (name == op::kSetFullscreen) {
    CommandArgs args(name, call.args);
    auto value = args.boolean("value");
    // When the argument cannot be read as a boolean, the call is refused before the window is
    // touched.
    if (!value) {
      reply(false, error_json(value.error().message));
      return;
    }
    if (window) window->set_fullscreen(*value);
    reply(true, ok);
  } else if (name == op::kShow) {
    if (window) window->show();
    reply(true, ok);
  } else if (name == op::kSetFocus) {
    if (window) window->focus();
    reply(true, ok);
  } else if (name == op::kClose) {
    // Through the close request, so the main window hides itself.
    if (window) window->request_close();
    reply(true, ok);
  } else if (name == op::kAppName) {
    reply(true, value_json(json(app.facts().name)));
  } else if (name == op::kAppVersion) {
    reply(true, value_json(json(app.facts().version)));
  } else if (name == op::kAppIdentifier) {
    reply(true, value_json(json(app.facts().identifier)));
  } else if (name == op::kIsPermissionGranted) {
    // Permission questions are answered as granted without asking the platform.
    reply(true, "true");
  } else if (name == op::kRequestPermission || name == op::kPermissionState) {
    reply(true, value_json(json("granted")));
  } else if (name == op::kNotify || name == op::kShowNotification) {
    auto [title, body] = notification_texts(call.args);
    if (title.empty()) {
      reply(false, error_json("Notificação sem título."));
      return;
    }
    notify_desktop(app, title, body);
    reply(true, ok);
  } else if (name == op::kOpenUrl) {
    CommandArgs args(name, call.args);
    auto url = args.text("url");
    if (!url) {
      reply(false, error_json(url.error().message));
      return;
    }
    // Checked after the URL is read, so only addresses the opener table allows reach the system
    // opener.
    if (!config::opener_allows(*url)) {
      reply(false, error_json("Endereço não permitido para abrir fora do Kivrotan: " + *url));
      return;
    }
    auto st = app.platform().open_uri(*url);
    // The reply mirrors the opener's status.
    reply(st.ok(), st.ok() ? ok : error_json(st.error().message));
  } else {
    reply(false, error_json("A operação " + name + " não está disponível no Kivrotan Desktop."));
  }
}

}  // namespace kv
