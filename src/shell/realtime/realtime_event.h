// RealtimeEvent: one change notification sent to the event stream's clients.
//
// Written as JSON in its declared member order: channel, action, id (when
// present), meta (when present), timestamp (Unix milliseconds). Objects
// inside meta are written with their members in ascending byte order of
// their names, whatever order the publisher gave them in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kv {

struct RealtimeEvent {
  std::string channel;  // "alerts", "orders", "kitchen", "bookings", "stock", "cashier", "settings", "staff", "sync"
  std::string action;
  std::optional<std::string> id;
  std::optional<nlohmann::ordered_json> meta;
  int64_t timestamp = 0;
};

// The event's compact JSON form in declared member order; an event that
// cannot be written gives the empty text (its stream line then has no data).
std::string realtime_event_json(const RealtimeEvent& event);

}  // namespace kv
