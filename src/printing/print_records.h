// The printing records exchanged with the page: a station's settings, and
// the tickets with their items that the page asks to print.
//
// Reading them is strict: member names match exactly, unknown members are
// ignored, a record may also come as a JSON array of its members in the
// order of the struct below (all of them, nulls for the optional ones), a
// station is exactly "BAR" or "COZINHA" and a quantity is a whole number
// from 0 to 4294967295. A member given twice can only be seen in JSON text:
// parse_strict_json refuses it. Decoding errors are Portuguese phrases that
// the command's argument error completes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "printing/station.h"
#include "store/result.h"

namespace kv::printing {

struct StationSettings {
  Station station = Station::Bar;
  std::string printer;                       // empty: none chosen
  std::optional<std::string> enabled_since;  // absent: the station is off
  std::optional<std::string> last_error;     // the station's last print failure
};

struct TicketItem {
  std::string id;
  std::string created_at;
  std::uint32_t quantity = 0;
  std::string description;
  std::string notes;
};

struct Ticket {
  Station station = Station::Bar;
  std::string reference;
  std::vector<TicketItem> items;
};

Result<Station> decode_station(const nlohmann::json& value);
Result<StationSettings> decode_station_settings(const nlohmann::json& value);
Result<TicketItem> decode_ticket_item(const nlohmann::json& value);
Result<Ticket> decode_ticket(const nlohmann::json& value);
Result<std::vector<Ticket>> decode_tickets(const nlohmann::json& value);

// {"station", "printer", "enabledSince", "lastError"} in that order; an
// absent option is null.
nlohmann::ordered_json station_settings_json(const StationSettings& settings);

}  // namespace kv::printing
