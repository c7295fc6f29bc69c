/*
 * Implements the store, status and assistant commands against the shared WhatsAppWebState. The
 * store switch waits for the view lock, while the assistant toggle gives up at once when the lock
 * is taken. The status read takes only each slot's own lock.
 */
#include "whatsapp_web/store_commands.h"

#include "store/unicode_text.h"

namespace kv {

namespace {

constexpr size_t kMaxSlugBytes = 120;

// Both an unreadable (poisoned) slot and an unset value become JSON null.
nlohmann::json optional_text(const std::optional<std::optional<std::string>>& slot) {
  if (!slot || !*slot) return nullptr;
  return **slot;
}

}  // namespace

bool has_invalid_slug_char(std::string_view slug) {
  // Checks bytes, so upper-case letters and any non-ASCII byte fail, while an empty slug passes.
  for (char c : slug) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return true;
  }
  return false;
}

Status desktop_whatsapp_set_store(WhatsAppAssistant& wa, const std::string& slug, const std::string& name) {
  const std::string trimmed(trim_text(slug));
  // The length limit applies after trimming, so surrounding whitespace is not counted.
  if (trimmed.size() > kMaxSlugBytes || has_invalid_slug_char(trimmed)) return Error(kInvalidStoreSlugText);
  return switch_whatsapp_store(wa, trimmed, name);
}

Status switch_whatsapp_store(WhatsAppAssistant& wa, const std::string& slug, const std::string& name) {
  WhatsAppWebState& s = *wa.state;
  auto hold = s.view_lock.acquire();
  if (!hold) return Error(kStoreSwitchFailedText);
  auto current_slot = s.store_slug.get();
  if (!current_slot) return Error(kStoreSwitchFailedText);
  const std::string current = current_slot->value_or("");
  // The same slug skips the reset, so a rename keeps the view, pauses, cooldowns and counter.
  if (current != slug) {
    s.assistant_enabled = false;
    // No view is closed when no store was selected before or when there are no views.
    if (!current.empty() && wa.views) wa.views->close(whatsapp_view_label(current));
    s.panel_id.reset();
    apply_whatsapp_heartbeat(s, false, std::nullopt, false);
    s.visible = false;
    s.connected = false;
    s.engine_ready = false;
    s.open = false;
    s.handled_count = 0;
    s.last_error.set(std::nullopt);
    s.paused_chats.write([](auto& set) { set.clear(); });
    s.last_reply_at.write([](auto& map) { map.clear(); });
  }
  set_whatsapp_store_identity(s, name, slug);
  return {};
}

nlohmann::ordered_json desktop_whatsapp_status(const WhatsAppAssistant& wa) {
  const WhatsAppWebState& s = *wa.state;
  nlohmann::ordered_json j;
  j["embedded"] = true;
  j["open"] = s.open.load();
  j["visible"] = s.visible.load();
  j["connected"] = s.connected.load();
  j["engineReady"] = s.engine_ready.load();
  j["assistantEnabled"] = s.assistant_enabled.load();
  // Store fields are added only with a valid database, and a poisoned paused set counts as 0. Each
  // value is read on its own, so the fields may come from different moments.
  if (wa.db.valid()) {
    const auto store = wa.store_info();
    j["storeName"] = store.name;
    j["menuUrl"] = store.menu_url;
    j["pausedChatsCount"] = s.paused_chats.read([](const auto& set) { return set.size(); }).value_or(0);
    j["activeChatTitle"] = optional_text(s.active_chat_title.get());
  }
  j["handledCount"] = s.handled_count.load();
  if (wa.db.valid()) {
    j["lastActivityAt"] = optional_text(s.last_activity_at.get());
    j["lastError"] = optional_text(s.last_error.get());
  }
  return j;
}

Result<bool> desktop_whatsapp_set_assistant(WhatsAppAssistant& wa, bool enabled) {
  WhatsAppWebState& s = *wa.state;
  const char* flag = enabled ? "true" : "false";
  {
    // try_acquire makes a busy view return the busy text at once instead of blocking the caller.
    // Only enabling requires a connection; disabling does not.
    auto hold = s.view_lock.try_acquire();
    if (!hold) return Error(kViewBusyText);
    if (enabled && !s.connected.load()) return Error(kConnectFirstText);
    s.assistant_enabled = enabled;
    if (auto slug = selected_store_slug(s); slug && wa.views) {
      const std::string label = whatsapp_view_label(*slug);
      if (wa.views->exists(label))
        wa.views->eval(label, std::string("window.__KIVROTAN_SET_ASSISTANT__ && window.__KIVROTAN_SET_ASSISTANT__(") +
                                  flag + ");");
    }
  }
  // Written once the view lock is released.
  wa.log("info", std::string("Assistant toggled -> ") + flag);
  return enabled;
}

}  // namespace kv
