// Waiter calls: a table (named by its QR token or its number) asks for the
// staff. Each call records a new pending "CHAMADO_GARCOM" alert.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/server/api_state.h"
#include "shell/server/http_types.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

// POST /api/tables/call
HttpResponse post_tables_call(const ApiState& state, const HttpRequest& request);

struct WaiterCallRequest {
  std::string table_token;  // trimmed; when empty the number names the table
  int64_t table_number = 0;
  std::string reason;       // trimmed, never empty
  std::string customer_name;
};

// Records the call inside the caller's transaction and gives
// {"ok": true, "tableLabel", "alert"}.
Result<nlohmann::json> create_waiter_call(sql::Connection& conn, const WaiterCallRequest& request);

}  // namespace kv
