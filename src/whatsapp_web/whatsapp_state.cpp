/*
 * Helpers that read and change WhatsAppWebState's guarded slots: view labels, the selected store,
 * paused chats, the last error, heartbeats and the store identity. Each helper takes only the
 * single slot it needs.
 */
#include "whatsapp_web/whatsapp_state.h"

#include "store/dates.h"
#include "store/unicode_text.h"

namespace kv {

std::string whatsapp_view_label(const std::string& slug) { return kWhatsAppViewPrefix + slug; }

std::optional<std::string> selected_store_slug(const WhatsAppWebState& state) {
  auto slug = state.store_slug.get();
  // Three cases give nullopt: the slot cannot be read, no slug is stored, or the stored slug is
  // empty.
  if (!slug || !*slug || (*slug)->empty()) return std::nullopt;
  return **slug;
}

bool is_chat_paused(const WhatsAppWebState& state, const std::string& chat_key) {
  if (chat_key.empty()) return false;
  // A set that cannot be read counts as not paused, so the assistant is not silenced by a broken
  // slot.
  return state.paused_chats.read([&](const auto& set) { return set.count(chat_key) > 0; }).value_or(false);
}

void set_chat_paused(WhatsAppWebState& state, const std::string& chat_key, bool paused) {
  if (chat_key.empty()) return;
  state.paused_chats.write([&](auto& set) {
    if (paused)
      set.insert(chat_key);
    else
      set.erase(chat_key);
  });
}

void set_whatsapp_last_error(WhatsAppWebState& state, std::optional<std::string> text) {
  state.last_error.set(std::move(text));
}

void apply_whatsapp_heartbeat(WhatsAppWebState& state, bool connected,
                              const std::optional<std::string>& active_chat_title,
                              std::optional<bool> engine_ready) {
  // The reported engine flag is applied first and then overridden on disconnect. For example,
  // connected=false with engineReady=true still leaves engine_ready false.
  state.connected = connected;
  if (engine_ready) state.engine_ready = *engine_ready;
  if (!connected) {
    state.assistant_enabled = false;
    state.engine_ready = false;
  }
  std::optional<std::string> title;
  // A title that is only whitespace clears the stored title; otherwise it is kept untrimmed.
  if (active_chat_title && !trim_text(*active_chat_title).empty()) title = *active_chat_title;
  state.active_chat_title.set(std::move(title));
  // Every heartbeat stamps the activity time, whether connected or not.
  state.last_activity_at.set(now_rfc3339());
}

namespace {
std::optional<std::string> trimmed_or_none(const std::string& text) {
  auto t = trim_text(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}
}  // namespace

// Blank or whitespace-only text stores nullopt, so a blank slug means no selected store for
// selected_store_slug.
void set_whatsapp_store_identity(WhatsAppWebState& state, const std::string& name, const std::string& slug) {
  state.store_name.set(trimmed_or_none(name));
  state.store_slug.set(trimmed_or_none(slug));
}

}  // namespace kv
