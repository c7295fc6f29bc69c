// Open-table requests: the pending waiter calls, created by the remote
// service, whose title says a customer asked for the table to be opened.
// Opening the table (directly or from the alert) settles all of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

// The title ending that marks an open-table request (compared byte for byte).
inline constexpr std::string_view kOpenTableTitleSuffix = " pediu para abrir a mesa";

// True for a waiter call ("CHAMADO_GARCOM") whose title ends exactly with
// kOpenTableTitleSuffix.
bool is_open_table_request(std::string_view kind, std::string_view title);

// Ids of the arena's pending open-table requests for the table number, in
// row order. Runs inside the caller's transaction.
Result<std::vector<std::string>> find_table_open_requests(sql::Connection& conn, const std::string& arena_id,
                                                          int64_t table_number);

// Marks the alert attended at `resolved_at` and queues its
// "tableAlert"/"resolve" operation. Runs inside the caller's transaction.
Status resolve_table_alert(sql::Connection& conn, const std::string& alert_id, const std::string& resolved_at);

}  // namespace kv
