/*
 * Decodes and answers desktop_whatsapp_bridge requests from a store view's page script.
 * decode_bridge_request turns the JSON into one variant alternative, checking each member's type.
 * whatsapp_bridge then builds any customer message outside the view lock. Under that lock it
 * checks that the caller is the open view of the selected store, and lets Perform answer. Log
 * lines gathered during the answer are written only after the lock is released.
 */
#include "whatsapp_web/whatsapp_bridge.h"

#include "store/clock.h"
#include "whatsapp_web/reply_planner.h"

namespace kv {

using nlohmann::json;
using Answer = nlohmann::ordered_json;

namespace {

// Every decoding failure is worded the same way and names "request", so the page sees which
// argument was wrong.
Error request_error(const std::string& problem) {
  return Error("Argumento inválido no comando desktop_whatsapp_bridge: \"request\" " + problem + ".");
}

// Missing and non-string members fail alike; a JSON null counts as missing here.
Result<std::string> text_member(const json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || !it->is_string()) return request_error(std::string("precisa de ") + name + " (texto)");
  return it->get<std::string>();
}

// Only a real JSON boolean passes: 0, 1 or "true" are refused.
Result<bool> bool_member(const json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || !it->is_boolean()) return request_error(std::string("precisa de ") + name + " (booleano)");
  return it->get<bool>();
}

// Only ASCII letters are folded, so "ERROR" and "Error" equal "error", while any other byte must
// match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The tick count of now() since its epoch, passed to the reply planner as the current time.
std::int64_t now_unix_ms() { return now().time_since_epoch().count(); }

// One action, under the view lock; its log lines are gathered in `lines`.
struct Perform {
  // Borrowed for one visit; Perform never outlives answer_under_view_lock, which holds the lock
  // these references are used under.
  WhatsAppAssistant& wa;
  WhatsAppWebState& s;
  // Collected here instead of logged, because writing the file under the view lock would hold up
  // every other bridge call.
  std::vector<WhatsAppLogLine>& lines;
  // Set only when the request is a ReplyPlan; the ReplyPlan overload dereferences it.
  const std::optional<ChatMessage>& message;  // a reply-plan's, read beforehand

  Answer operator()(const bridge::Config&) const {
    const auto store = wa.store_info();
    Answer paused = Answer::array();
    // If the set cannot be read, the answer carries an empty pausedChats array instead of failing
    // the request.
    s.paused_chats.read([&](const auto& set) {
      for (const auto& key : set) paused.push_back(key);
      return true;
    });
    return {{"storeName", store.name},
            {"menuUrl", store.menu_url},
            {"pausedChats", paused},
            {"assistantEnabled", s.assistant_enabled.load()},
            {"handledCount", s.handled_count.load()}};
  }

  Answer operator()(const bridge::Heartbeat& h) const {
    // A heartbeat with connected false also switches the assistant and engine flags off, so the
    // answer then reports assistantEnabled false.
    apply_whatsapp_heartbeat(s, h.connected, h.active_chat_title, h.engine_ready);
    return {{"assistantEnabled", s.assistant_enabled.load()}, {"handledCount", s.handled_count.load()}};
  }

  Answer operator()(const bridge::ChatPause& p) const {
    // An empty chat key is ignored by set_chat_paused, yet the request is still logged and
    // answered with the requested value.
    set_chat_paused(s, p.chat_key, p.paused);
    lines.push_back({"info", "Chat pause " + p.chat_key + " -> " + (p.paused ? "true" : "false")});
    return {{"paused", p.paused}};
  }

  Answer operator()(const bridge::ReplyPlan& r) const {
    // Store info is passed as a callable, so the planner reads the local store only if it needs
    // the name or link.
    auto plan = plan_whatsapp_reply(s, [this] { return wa.store_info(); }, r.chat_key, *message, now_unix_ms());
    // The reason is logged only for a refusal; a matched reply always logs reason=matched.
    lines.push_back({"info", "ReplyPlan chat=" + r.chat_key + " matched=" + (plan.reply ? "true" : "false") +
                                 " reason=" + (plan.reply ? std::string("matched") : plan.reason)});
    return plan.to_json();
  }

  Answer operator()(const bridge::CanSend& c) const {
    // Sending is allowed only while the page is connected, the assistant is switched on and this
    // chat is not paused.
    return s.connected.load() && s.assistant_enabled.load() && !is_chat_paused(s, c.chat_key);
  }

  Answer operator()(const bridge::Log& l) const {
    lines.push_back({l.level, l.message});
    // A level of "error" records the message as the last error, "ok" clears it, and any other
    // level is only logged.
    if (ascii_iequals(l.level, "error"))
      set_whatsapp_last_error(s, l.message);
    else if (ascii_iequals(l.level, "ok"))
      set_whatsapp_last_error(s, std::nullopt);
    return {{"ok", true}};
  }
};

}  // namespace

Result<WhatsAppBridgeRequest> decode_bridge_request(const json& request) {
  // Non-object requests, including arrays and null, are refused before any member is looked up.
  if (!request.is_object()) return request_error("deve ser um objeto");
  auto action_it = request.find("action");
  if (action_it == request.end() || !action_it->is_string()) return request_error("precisa de action (texto)");
  const std::string& action = action_it->get_ref<const std::string&>();
  // Config carries no members; anything else in the request is ignored.
  if (action == "config") return WhatsAppBridgeRequest(bridge::Config{});
  if (action == "heartbeat") {
    bridge::Heartbeat h;
    KV_ASSIGN(h.connected, bool_member(request, "connected"));
    // An absent or null activeChatTitle leaves the optional empty, and only a string is accepted
    // otherwise.
    if (auto it = request.find("activeChatTitle"); it != request.end() && !it->is_null()) {
      if (!it->is_string()) return request_error("precisa de activeChatTitle texto ou nulo");
      h.active_chat_title = it->get<std::string>();
    }
    // Leaving engineReady out means the heartbeat does not change the engine flag, apart from the
    // reset on disconnect.
    if (auto it = request.find("engineReady"); it != request.end() && !it->is_null()) {
      if (!it->is_boolean()) return request_error("precisa de engineReady (booleano)");
      h.engine_ready = it->get<bool>();
    }
    return WhatsAppBridgeRequest(std::move(h));
  }
  if (action == "chat-pause") {
    bridge::ChatPause p;
    KV_ASSIGN(p.chat_key, text_member(request, "chatKey"));
    KV_ASSIGN(p.paused, bool_member(request, "paused"));
    return WhatsAppBridgeRequest(std::move(p));
  }
  if (action == "reply-plan") {
    bridge::ReplyPlan r;
    KV_ASSIGN(r.chat_key, text_member(request, "chatKey"));
    KV_ASSIGN(r.text, text_member(request, "text"));
    return WhatsAppBridgeRequest(std::move(r));
  }
  if (action == "can-send") {
    bridge::CanSend c;
    KV_ASSIGN(c.chat_key, text_member(request, "chatKey"));
    return WhatsAppBridgeRequest(std::move(c));
  }
  if (action == "log") {
    bridge::Log l;
    KV_ASSIGN(l.level, text_member(request, "level"));
    KV_ASSIGN(l.message, text_member(request, "message"));
    return WhatsAppBridgeRequest(std::move(l));
  }
  // The unknown action is echoed back in the error text.
  return request_error("tem uma action desconhecida: " + action);
}

namespace {

Result<Answer> answer_under_view_lock(WhatsAppAssistant& wa, const std::string& view_label,
                                      const WhatsAppBridgeRequest& request, const std::optional<ChatMessage>& message,
                                      std::vector<WhatsAppLogLine>& lines) {
  WhatsAppWebState& s = *wa.state;
  // If the lock cannot be taken, the caller gets kBridgeUnavailableText and no state is read or
  // changed.
  auto hold = s.view_lock.acquire();
  if (!hold) return Error(kBridgeUnavailableText);
  // store_slug is read inside the view lock, keeping the lock order of view lock first, then
  // store_slug.
  auto slug = selected_store_slug(s);
  // A view left over from another store, or one whose label no longer matches, is refused. For
  // example, "whatsapp-old" is turned away while "shop" is selected, and so is any view after the
  // open flag drops.
  if (!slug || view_label != whatsapp_view_label(*slug) || !s.open.load()) return Error(kStoreViewClosedText);
  return std::visit(Perform{wa, s, lines, message}, request);
}

}  // namespace

Result<Answer> whatsapp_bridge(WhatsAppAssistant& wa, const std::string& view_label,
                             const WhatsAppBridgeRequest& request) {
  // A customer's message is read before the view lock is taken, and the log
  // is written after it is released: neither a long message nor a slow file
  // holds up the other requests, embeds, layouts and store switches.
  std::optional<ChatMessage> message;
  // The ChatMessage is built here, before the lock, so Perform only dereferences it.
  if (const auto* plan = std::get_if<bridge::ReplyPlan>(&request)) message.emplace(plan->text);
  std::vector<WhatsAppLogLine> lines;
  auto answer = answer_under_view_lock(wa, view_label, request, message, lines);
  // Runs even when the request failed; then lines is empty or holds only what was gathered before
  // the failure.
  wa.log(lines);
  return answer;
}

}  // namespace kv
