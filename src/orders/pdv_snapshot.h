// The point-of-sale snapshot: GET /api/pdv.
//
// One answer with everything the point-of-sale screen shows: the arena, the
// sellable catalogue, the open cash register, every active table with its
// open comanda and its pending alerts, the open comandas without a table,
// today's unlinked court bookings and the pending table alerts. Rebuilt from
// the store on every call, under the store lock, without a transaction.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/server/operation.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

HttpResponse get_pdv(const ApiState& state, const HttpRequest& request);

Result<nlohmann::json> load_pdv_snapshot(sql::Connection& conn);

// The active tables, in their order, each with activeOrder (its comanda or
// null) and pendingAlerts (the alerts of its number).
std::vector<nlohmann::json> assemble_pdv_tables(const std::vector<nlohmann::json>& tables,
                                                const std::map<std::string, nlohmann::json>& orders_by_table,
                                                const std::vector<nlohmann::json>& pending_alerts);

// The alert's tableNumber equals the number (both read as signed 64-bit
// integers; two missing numbers are equal).
bool alert_matches_table_number(const nlohmann::json& alert, std::optional<int64_t> table_number);

}  // namespace kv
