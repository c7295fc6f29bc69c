// The agenda: the active arena with its active courts and the non-cancelled
// bookings of one day, or of a date range with per-court counts. Each booking
// carries a summary of the comanda it is linked to (null when none).
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/server/api_state.h"
#include "shell/server/http_types.h"
#include "shell/server/router.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

struct AgendaQuery {
  std::string date;                      // the day of day mode; today when not given
  std::optional<std::string> date_from;  // range mode needs both, 10 bytes each
  std::optional<std::string> date_to;
  std::optional<std::string> court_id;   // range mode only, when not empty
};

// {arena, courts, bookings, courtCounts, date}.
Result<nlohmann::json> load_agenda(sql::Connection& conn, const AgendaQuery& query);

// Reads a day on the till's lane, a range of days on the reports' lane.
Step get_bookings(const ApiState& state, const HttpRequest& request);

}  // namespace kv
