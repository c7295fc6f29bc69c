// Cash register shifts: POST /api/cashier opens a shift with the money found
// in the drawer (OPEN) or closes it with the money counted (CLOSE).
//
// An arena has at most one open shift; the point of sale sells only while
// one is open, and a shift closes only when no comanda is left open. While a
// staff user is signed in, only the reception and the owner may open or close;
// with nobody signed in anyone may.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/server/http_types.h"
#include "shell/server/api_state.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

// {"register": the new shift} (without arenaId, with staffUserId).
Result<nlohmann::json> open_cash_register(sql::Connection& conn, int64_t opening_cents, const std::string& notes);
// {"register": the closed shift as stored} (without arenaId).
Result<nlohmann::json> close_cash_register(sql::Connection& conn, int64_t closing_cents,
                                           const std::string& register_id);

HttpResponse post_cashier(const ApiState& state, const HttpRequest& request);

}  // namespace kv
