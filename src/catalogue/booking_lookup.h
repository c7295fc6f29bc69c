// Reservation lookup: the active arena's bookings (cancelled ones too) whose
// reservation code contains the query, or whose customer phone ends with the
// query's digits (four or more), among the 200 latest-dated bookings.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "shell/server/api_state.h"
#include "shell/server/http_types.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

// `query` is already trimmed and upper-cased.
bool booking_matches_lookup(const std::string& query, const std::string& query_digits, const nlohmann::json& booking);
// {bookings}.
Result<nlohmann::json> lookup_bookings(sql::Connection& conn, const std::string& query);

HttpResponse get_bookings_lookup(const ApiState& state, const HttpRequest& request);

}  // namespace kv
