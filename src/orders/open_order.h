// Opening a comanda: a stand-alone one, or the one comanda of a table. A
// table that already has an open comanda hands that one back instead, so the
// same call opens a table and returns to it. Opening a table settles its
// pending open-table requests.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/server/api_state.h"
#include "shell/server/http_types.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

// POST /api/orders
HttpResponse post_orders(const ApiState& state, const HttpRequest& request);

struct OpenOrderRequest {
  std::optional<std::string> table_id;  // as given (not trimmed); none for a stand-alone comanda
  std::string customer_name;            // trimmed
  std::string customer_phone;           // trimmed
};

struct OpenOrderOutcome {
  bool created = false;  // false: the table's open comanda was handed back
  nlohmann::json reply;  // {"order": ...}
};

// Runs inside the caller's transaction on the active arena. Only the
// closed-register refusal carries a class prefix ("CONFLICT:").
Result<OpenOrderOutcome> create_order(sql::Connection& conn, const OpenOrderRequest& request);

}  // namespace kv
