// Courts: the arena's sand courts and football pitches rented by the hour.
//
// The local API lists the active arena's active courts, creates a court
// (with a numbered default name and the sport's default rate), changes one,
// and takes one out of service by clearing its active flag: courts are never
// deleted, so the bookings and reports that point to them keep their court.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/server/http_types.h"
#include "shell/server/api_state.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

inline constexpr const char* kSportSociety = "SOCIETY";
inline constexpr const char* kSportAreia = "AREIA";

// {"courts": the active arena's active courts by sort order}.
Result<nlohmann::json> load_active_courts(sql::Connection& conn);
// {"court": the new court}; queues court/upsert.
Result<nlohmann::json> create_court(sql::Connection& conn, const std::string& sport, const nlohmann::json& body,
                                    std::int64_t default_rate);
// {"court": the six changed members, `active` as the row holds it, so a
// removed court stays removed for the remote too}; queues court/upsert.
Result<nlohmann::json> update_court(sql::Connection& conn, const std::string& court_id,
                                    const nlohmann::json& body);
// {"ok": true}; queues court/deactivate, whether or not the court exists.
Result<nlohmann::json> deactivate_court(sql::Connection& conn, const std::string& court_id);

HttpResponse get_courts(const ApiState& state, const HttpRequest& request);
HttpResponse post_courts(const ApiState& state, const HttpRequest& request);
HttpResponse patch_court(const ApiState& state, const HttpRequest& request);
HttpResponse delete_court(const ApiState& state, const HttpRequest& request);

}  // namespace kv
