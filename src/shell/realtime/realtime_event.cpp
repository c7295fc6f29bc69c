#include "shell/realtime/realtime_event.h"

namespace kv {

std::string realtime_event_json(const RealtimeEvent& event) {
  nlohmann::ordered_json out;
  out["channel"] = event.channel;
  out["action"] = event.action;
  if (event.id) out["id"] = *event.id;
  if (event.meta) out["meta"] = *event.meta;
  out["timestamp"] = event.timestamp;
  try {
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception&) {
    return std::string();
  }
}

}  // namespace kv
