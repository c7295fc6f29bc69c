// Table alerts: requests from a table that the staff must attend. The list
// of pending alerts, and attending one, which for a customer's request to
// open the table also opens it (finding or creating its comanda) and settles
// every pending open-table request of that table.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/server/api_state.h"
#include "shell/server/http_types.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

// GET /api/alerts
HttpResponse get_alerts(const ApiState& state, const HttpRequest& request);
// PATCH /api/alerts
HttpResponse patch_alerts(const ApiState& state, const HttpRequest& request);

// {"alerts": [TableAlertRecord...]} of the active arena's pending alerts,
// oldest first.
Result<nlohmann::json> list_pending_alerts(sql::Connection& conn);

struct AttendAlertRequest {
  std::string id;
  bool open_table = false;
  std::string customer_name;   // trimmed, at most 120 characters
  std::string customer_phone;  // trimmed, at most 30 characters
};

struct AttendAlertOutcome {
  std::optional<std::string> order_id;  // the table's comanda when the table was opened
  bool order_created = false;
  std::string resolved_at;
};

// Attends one pending alert of the active arena inside the caller's
// transaction. Refusals carry "FORBIDDEN:", "NOT_FOUND:" or "CONFLICT:";
// other failures are the store's text.
Result<AttendAlertOutcome> attend_table_alert(sql::Connection& conn, const AttendAlertRequest& request);

}  // namespace kv
