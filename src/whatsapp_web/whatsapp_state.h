// WhatsAppWebState: the WhatsApp assistant's shared state, one per process.
//
// It holds which page panel shows the store's view, the store chosen by the
// page, what the view's page last reported (connection, engine, open chat,
// last error), the chats where the assistant stays silent, the time of the
// last reply per chat, the replies counter and the flags. Every slot has a
// lock of its own or is atomic; the view lock is the outer lock (taken
// first, then store_slug; every other slot is taken alone and briefly).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "whatsapp_web/guarded.h"

namespace kv {

// The label prefix of the store views inside window "main".
inline constexpr const char* kWhatsAppViewPrefix = "whatsapp-";

struct WhatsAppWebState {
  // The outer lock; panel_id is read and written only while holding it.
  ViewLock view_lock;
  std::optional<std::string> panel_id;

  Guarded<std::optional<std::string>> active_chat_title;
  Guarded<std::optional<std::string>> last_activity_at;  // RFC 3339, UTC, milliseconds
  Guarded<std::optional<std::string>> last_error;
  Guarded<std::optional<std::string>> store_name;
  Guarded<std::optional<std::string>> store_slug;
  Guarded<std::set<std::string>> paused_chats;
  Guarded<std::map<std::string, std::int64_t>> last_reply_at;  // Unix milliseconds

  std::atomic<std::uint64_t> handled_count{0};
  std::atomic<bool> assistant_enabled{false};
  std::atomic<bool> connected{false};
  std::atomic<bool> engine_ready{false};
  std::atomic<bool> visible{false};
  std::atomic<bool> open{false};
};

// "whatsapp-" + slug.
std::string whatsapp_view_label(const std::string& slug);

// The selected store's slug; nullopt when none is selected or the slot is
// poisoned.
std::optional<std::string> selected_store_slug(const WhatsAppWebState& state);

// False for an empty key or a poisoned set.
bool is_chat_paused(const WhatsAppWebState& state, const std::string& chat_key);
// An empty key changes nothing; a poisoned set is left alone.
void set_chat_paused(WhatsAppWebState& state, const std::string& chat_key, bool paused);
void set_whatsapp_last_error(WhatsAppWebState& state, std::optional<std::string> text);

// What the page's heartbeat reports: connected, the open chat's title (kept
// as given unless blank) and, when given, whether the page kit started. A
// lost connection switches the assistant and the engine flag off. Stamps
// last_activity_at with now.
void apply_whatsapp_heartbeat(WhatsAppWebState& state, bool connected,
                              const std::optional<std::string>& active_chat_title,
                              std::optional<bool> engine_ready);

// Stores the trimmed name and slug; a text blank after trimming stores none.
void set_whatsapp_store_identity(WhatsAppWebState& state, const std::string& name, const std::string& slug);

}  // namespace kv
