// The cashier screen: GET /api/cashier.
//
// The current shift (the open one, else the latest), what was received today
// (America/Sao_Paulo day) and in the open shift, by method and by payment
// channel, what is still owed on open comandas, how many comandas closed
// today, today's sales by area and today's payments with their comandas.
// Reads only.
#pragma once

#include <nlohmann/json.hpp>

#include "shell/server/api_state.h"
#include "shell/server/http_types.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

Result<nlohmann::json> build_cashier_summary(sql::Connection& conn);

HttpResponse get_cashier(const ApiState& state, const HttpRequest& request);

}  // namespace kv
