// The owner's staff screen: GET /api/staff lists the active arena's staff
// with what each did in a period (items launched, payments taken, time
// worked, the open time-clock entry); GET /api/staff/{id} opens one user with
// their newest items, payments and time-clock entries. Owner only.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "backoffice/report_period.h"
#include "shell/server/api_state.h"
#include "shell/server/http_types.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

// {"staff": [...], "period": {"start", "end"}}; open entries count up to now_ms.
Result<nlohmann::json> list_staff_with_stats(sql::Connection& conn, const ReportPeriod& period, int64_t now_ms);
// {"staff", "orderItems", "payments", "timeClocks"}.
Result<nlohmann::json> load_staff_detail(sql::Connection& conn, const std::string& staff_id);

HttpResponse get_staff(const ApiState& state, const HttpRequest& request);
HttpResponse get_staff_user(const ApiState& state, const HttpRequest& request);

}  // namespace kv
