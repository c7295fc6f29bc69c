#include "shell/realtime/realtime_event.h"

#include <algorithm>
#include <vector>

namespace kv {

namespace {

// `value` with the members of every object in it, at any depth (arrays
// included), in ascending byte order of their names: publishers hand meta
// over in whatever order they built it.
nlohmann::ordered_json with_sorted_members(const nlohmann::ordered_json& value) {
  if (value.is_array()) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& element : value) out.push_back(with_sorted_members(element));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<nlohmann::ordered_json::const_iterator> members;
  for (auto it = value.begin(); it != value.end(); ++it) members.push_back(it);
  // std::string compares its characters as unsigned bytes.
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.key() < b.key(); });
  auto out = nlohmann::ordered_json::object();
  for (const auto& it : members) out[it.key()] = with_sorted_members(it.value());
  return out;
}

}  // namespace

std::string realtime_event_json(const RealtimeEvent& event) {
  nlohmann::ordered_json out;
  out["channel"] = event.channel;
  out["action"] = event.action;
  if (event.id) out["id"] = *event.id;
  if (event.meta) out["meta"] = with_sorted_members(*event.meta);
  out["timestamp"] = event.timestamp;
  try {
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception&) {
    return std::string();
  }
}

}  // namespace kv
