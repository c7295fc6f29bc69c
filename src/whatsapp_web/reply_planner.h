// The reply planner: decides, from one customer message alone, whether the
// assistant answers and with what. Greetings and menu questions get the
// store's menu link, a customer asking for a person hands the chat over
// (and pauses it), acknowledgements and anything else get no reply, and a
// chat gets at most one reply every 5 seconds. The wording of every reply is
// fixed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "whatsapp_web/whatsapp_state.h"
#include "whatsapp_web/whatsapp_store_info.h"

namespace kv {

struct WhatsAppReplyPlan {
  std::optional<std::string> reply;  // none: no reply, see reason
  std::string reason;                // when there is no reply
  bool paused = false;               // the hand-over: the chat is now paused
  std::int64_t delay_ms = 0;         // the typing delay before the send

  // {"reply": null, "reason": ...} or {"reply", "paused", "delayMs"}, in
  // that order.
  nlohmann::ordered_json to_json() const;
};

// Lower-cased ASCII with Portuguese accents folded (after bringing the text
// to its composed form, so a letter typed with a combining accent folds
// too), every other character a space, words joined by single spaces.
// Linear in the text: a run of more than 30 characters that could combine
// with the one before them is cut into pieces of 30 that are composed apart
// (Unicode's stream-safe form), so a letter followed by thousands of marks
// costs no more than as many plain letters.
std::string normalize_chat_text(std::string_view text);
bool is_menu_intent(std::string_view normalized);
bool has_order_keyword(std::string_view normalized);

// What a customer's message asks for, read from its text alone (the first
// that applies): nothing left once normalised, an acknowledgement, a
// hand-over to a person, a greeting or menu question, an order word, or
// none of these. It needs no state, so it is read before the assistant's
// view lock is taken.
struct ChatMessage {
  enum class Kind { Empty, Acknowledgement, HandOver, Greeting, Order, Other };
  explicit ChatMessage(std::string_view text);
  Kind kind;
};

// Plans the reply to `message` in chat `chat_key` at the instant now_ms
// (Unix milliseconds). The store's name and link are asked for only when
// needed. Records the reply's time for the chat's cooldown, pauses the chat
// on a hand-over and counts every planned reply. Never fails.
WhatsAppReplyPlan plan_whatsapp_reply(WhatsAppWebState& state,
                                      const std::function<WhatsAppStoreInfo()>& store_info,
                                      const std::string& chat_key, const ChatMessage& message,
                                      std::int64_t now_ms);

}  // namespace kv
