/*
 * Creates the WhatsApp assistant with the app's store handle and a views object that knows whether
 * the main window exists. It then fills the app's WhatsApp command slots with lambdas that share
 * the assistant through a shared pointer, so the assistant lives as long as any installed command.
 * Commands without a value answer JSON null or the failure's error. status, set_assistant and
 * bridge answer their result as a JSON value.
 */
#include "shell/desktop/whatsapp_commands.h"

#include "shell/desktop/desktop_invoke_handler.h"
#include "shell/desktop/whatsapp_window_views.h"
#include "whatsapp_web/page_script.h"
#include "whatsapp_web/store_commands.h"
#include "whatsapp_web/view_commands.h"
#include "whatsapp_web/whatsapp_bridge.h"

namespace kv {

namespace {

// Turns a Status into a command result: its error on failure, JSON null on success.
CommandResult null_or_error(const Status& st) {
  if (!st) return st.error();
  return std::string("null");
}

}  // namespace

std::shared_ptr<WhatsAppAssistant> install_whatsapp_assistant(DesktopApp& app) {
  auto wa = std::make_shared<WhatsAppAssistant>();
  wa->db = app.state()->db;
  // The main-window flag is read once here, so this must run after the window was created or
  // failed to be.
  wa->views = std::make_shared<WhatsAppWindowViews>(app.platform(), app.main_window() != nullptr);
  // The init script is rebuilt from the captured settings each time it is requested.
  wa->init_script = [settings = wa->settings] { return build_whatsapp_init_script(settings); };
  install_whatsapp_commands(app, wa);
  return wa;
}

void install_whatsapp_commands(DesktopApp& app, std::shared_ptr<WhatsAppAssistant> wa) {
  using nlohmann::json;
  WhatsAppCommands& c = app.whatsapp;
  c.disable_assistant = [wa] { wa->state->assistant_enabled = false; };
  c.status = [wa]() -> CommandResult { return value_json(desktop_whatsapp_status(*wa)); };
  c.set_assistant = [wa](bool enabled) -> CommandResult {
    KV_ASSIGN(bool now_enabled, desktop_whatsapp_set_assistant(*wa, enabled));
    return value_json(json(now_enabled));
  };
  c.set_store = [wa](const std::string& slug, const std::string& name) -> CommandResult {
    return null_or_error(desktop_whatsapp_set_store(*wa, slug, name));
  };
  c.layout = [wa](const std::string& panel_id, const std::optional<json>& frame, bool obscured) -> CommandResult {
    return null_or_error(desktop_whatsapp_layout(*wa, panel_id, frame, obscured));
  };
  c.embed = [wa](const std::string& panel_id, const json& frame) -> CommandResult {
    return null_or_error(open_whatsapp_webview(*wa, panel_id, frame));
  };
  c.bridge = [wa](const std::string& view_label, const json& request) -> CommandResult {
    KV_ASSIGN(auto decoded, decode_bridge_request(request));
    // The request is decoded before the bridge runs; the bridge's answer is wrapped as a JSON
    // value.
    KV_ASSIGN(nlohmann::ordered_json answer, whatsapp_bridge(*wa, view_label, decoded));
    return value_json(answer);
  };
}

}  // namespace kv
