#include "shell/platform/gtk/page_messages.h"

#include <atomic>
#include <memory>

#include <nlohmann/json.hpp>

#include "store/bounded_json.h"

namespace kv::platform {

namespace {

// One pending answer to a page's call. The WebKit reply object and the
// script context may only be touched on the main thread: answering from a
// worker posts there. An answer never given (a lost call) rejects the
// page's promise instead of leaving it pending forever.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  std::function<void(std::function<void()>)> post;
  std::atomic<bool> answered{false};

  void send(bool ok, std::string json) {
    if (answered.exchange(true)) return;
    std::string payload = std::string("{\"ok\":") + (ok ? "true" : "false") + ",\"value\":" + json + "}";
    WebKitScriptMessageReply* r = reply;
    JSCContext* c = context;
    reply = nullptr;
    context = nullptr;
    post([r, c, payload = std::move(payload)] {
      JSCValue* value = jsc_value_new_string(c, payload.c_str());
      webkit_script_message_reply_return_value(r, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }

  ~PendingReply() {
    if (!answered.load()) send(false, "\"Chamada sem resposta\"");
  }
};

}  // namespace

void receive_page_message(const PageMessageTarget& target, JSCValue* value, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>();
  pending->reply = webkit_script_message_reply_ref(reply);
  pending->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  pending->post = target.post;

  // The page is outside input: one document, at most 128 levels deep.
  nlohmann::json message;
  if (char* text = jsc_value_to_json(value, 0)) {
    message = parse_bounded_json(text);
    g_free(text);
  }
  const auto token = message.is_object() ? message.find("token") : message.end();
  const auto name = message.is_object() ? message.find("name") : message.end();
  if (!message.is_object() || token == message.end() || !token->is_string() ||
      token->get_ref<const std::string&>() != target.token || name == message.end() || !name->is_string()) {
    // Not from this view's own top-frame script: nothing runs.
    pending->send(false, "\"Chamada recusada: origem não reconhecida.\"");
    return;
  }
  PageCall call;
  call.name = name->get<std::string>();
  if (auto args = message.find("args"); args != message.end() && args->is_object()) call.args = *args;
  call.window_label = target.window_label;
  call.view_label = target.view_label;
  call.top_level_url = target.url;
  call.reply = [pending](bool ok, std::string json) { pending->send(ok, std::move(json)); };
  if (target.on_call)
    target.on_call(std::move(call));
  else
    pending->send(false, "\"Chamada recusada.\"");
}

}  // namespace kv::platform
