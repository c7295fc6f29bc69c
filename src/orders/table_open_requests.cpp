/*
 * Recognises open-table requests and settles them. is_open_table_request checks one alert exactly,
 * and find_table_open_requests gathers a table's pending requests through SQL. resolve_table_alert
 * marks one alert attended and queues it for sync. The last two run inside the caller's
 * transaction, so the lookup and the updates commit together.
 */
#include "orders/table_open_requests.h"

#include <nlohmann/json.hpp>

#include "store/outbox.h"

namespace kv {

bool is_open_table_request(std::string_view kind, std::string_view title) {
  // Both checks are byte-exact: a kind in another case, or any text after the suffix, fails.
  return kind == "CHAMADO_GARCOM" && title.ends_with(kOpenTableTitleSuffix);
}

Result<std::vector<std::string>> find_table_open_requests(sql::Connection& conn, const std::string& arena_id,
                                                          int64_t table_number) {
  // SQLite's LIKE ignores the case of ASCII letters; the attend operation's
  // own check is exact.
  KV_ASSIGN(sql::Statement st,
            conn.prepare("SELECT id FROM table_alerts WHERE arena_id = ?1 AND table_number = ?2 "
                         "AND status = 'PENDENTE' AND kind = 'CHAMADO_GARCOM' "
                         "AND title LIKE '% pediu para abrir a mesa'"));
  std::vector<std::string> ids;
  // Each row's id is read as text; a read failure stops the loop and is returned.
  KV_TRY(st.for_each({arena_id, table_number}, [&](const sql::Row& row) -> Status {
    KV_ASSIGN(std::string id, row.get<std::string>(0));
    ids.push_back(std::move(id));
    return {};
  }));
  return ids;
}

Status resolve_table_alert(sql::Connection& conn, const std::string& alert_id, const std::string& resolved_at) {
  KV_TRY(conn.execute("UPDATE table_alerts SET status = 'ATENDIDO', resolved_at = ?1 WHERE id = ?2",
                      {resolved_at, alert_id}));
  // The outbox entry is queued in the same transaction as the update, so the resolution is never
  // written without its sync operation.
  KV_TRY(enqueue_outbox_op(conn, "tableAlert", alert_id, "resolve",
                           nlohmann::json{{"id", alert_id}, {"resolvedAt", resolved_at}}));
  return {};
}

}  // namespace kv
