// desktop_whatsapp_bridge: the one command the page script of a store view
// may call. The request is tagged by "action" (config, heartbeat,
// chat-pause, reply-plan, can-send, log); only the live view of the
// selected store is answered, one request at a time under the view lock.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "store/result.h"
#include "whatsapp_web/whatsapp_assistant.h"

namespace kv {

inline constexpr const char* kBridgeUnavailableText = "Conexão com o PDV indisponível.";
inline constexpr const char* kStoreViewClosedText = "A janela do WhatsApp desta loja foi fechada.";

namespace bridge {
struct Config {};
struct Heartbeat {
  bool connected = false;
  std::optional<std::string> active_chat_title;
  std::optional<bool> engine_ready;
};
struct ChatPause {
  std::string chat_key;
  bool paused = false;
};
struct ReplyPlan {
  std::string chat_key;
  std::string text;
};
struct CanSend {
  std::string chat_key;
};
struct Log {
  std::string level;
  std::string message;
};
}  // namespace bridge

using WhatsAppBridgeRequest =
    std::variant<bridge::Config, bridge::Heartbeat, bridge::ChatPause, bridge::ReplyPlan, bridge::CanSend, bridge::Log>;

// Reads the request object; an unknown action, a missing required member or
// one of the wrong type is an argument error naming "request".
Result<WhatsAppBridgeRequest> decode_bridge_request(const nlohmann::json& request);

// Answers one request from the view labelled view_label (object members in
// the order the page expects them).
Result<nlohmann::ordered_json> whatsapp_bridge(WhatsAppAssistant& wa, const std::string& view_label,
                                       const WhatsAppBridgeRequest& request);

}  // namespace kv
