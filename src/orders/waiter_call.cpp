/*
 * Records a waiter call. The HTTP handler trims and bounds the body's texts before any
 * transaction. Then, inside one write operation, the active arena is resolved, the table is found
 * and a pending alert row is inserted. The same alert is queued in the outbox for synchronisation
 * and published on the alerts channel.
 */
#include "orders/waiter_call.h"

#include "shell/server/operation.h"
#include "store/active_arena.h"
#include "store/dates.h"
#include "store/ids.h"
#include "store/json_fields.h"
#include "store/outbox.h"
#include "store/row_readers.h"
#include "store/text_limits.h"
#include "store/unicode_text.h"
#include "store/value_readers.h"

namespace kv {

namespace {

constexpr const char* kDefaultReason = "Chamou o garçom";

// The table's number and label: by token among the active tables (an
// unknown token is an error), else by number among all tables (an unknown
// number still gets a label).
Result<TableNumberLabel> find_calling_table(sql::Connection& conn, const std::string& arena_id,
                                            const WaiterCallRequest& request) {
  if (!request.table_token.empty()) {
    auto table = query_table_by_token(conn, {arena_id, request.table_token});
    // Only a missing row becomes the not-found message; any other lookup error is returned
    // unchanged.
    if (!table && table.error().no_rows()) return Error("Mesa não encontrada.");
    return table;
  }
  auto label = query_table_label_by_number(conn, {arena_id, request.table_number});
  if (label) return TableNumberLabel{request.table_number, std::move(label).value()};
  if (!label.error().no_rows()) return std::move(label).error();
  // A number with no table still yields a call: number 7 is labelled "Mesa 7", and a body with
  // neither token nor number gets number 0 and "Mesa 0".
  return TableNumberLabel{request.table_number, "Mesa " + std::to_string(request.table_number)};
}

}  // namespace

Result<nlohmann::json> create_waiter_call(sql::Connection& conn, const WaiterCallRequest& request) {
  KV_ASSIGN(std::string arena_id, resolve_active_arena_id(conn));
  KV_ASSIGN(TableNumberLabel table, find_calling_table(conn, arena_id, request));
  const std::string id = new_uuid();
  const std::string now = now_rfc3339();
  const std::string title = table.label + " chamou o garçom";

  // Each call inserts a new row under a fresh id; earlier pending calls from the same table are
  // not looked at.
  KV_TRY(conn.execute(
      "INSERT INTO table_alerts(id, arena_id, table_number, table_label, kind, title, detail, customer_name, "
      "status, created_at) VALUES (?1,?2,?3,?4,'CHAMADO_GARCOM',?5,?6,?7,'PENDENTE',?8)",
      {id, arena_id, table.number, table.label, title, request.reason, request.customer_name, now}));
  nlohmann::json alert{{"id", id},
                       {"arenaId", arena_id},
                       {"tableNumber", table.number},
                       {"tableLabel", table.label},
                       {"kind", "CHAMADO_GARCOM"},
                       {"title", title},
                       {"detail", request.reason},
                       {"customerName", request.customer_name},
                       {"status", "PENDENTE"},
                       {"createdAt", now}};
  // The outbox payload is the same object returned under "alert", so the queued record matches the
  // reply.
  KV_TRY(enqueue_outbox_op(conn, "tableAlert", id, "create", alert));
  return nlohmann::json{{"ok", true}, {"tableLabel", table.label}, {"alert", std::move(alert)}};
}

HttpResponse post_tables_call(const ApiState& state, const HttpRequest& request) {
  const nlohmann::json& body = request.body;
  WaiterCallRequest input;
  input.table_token = std::string(trim_text(json_get_string(body, "tableToken").value_or("")));
  input.table_number = json_get_i64(body, "tableNumber").value_or(0);
  input.reason = std::string(trim_text(json_get_string(body, "reason").value_or("")));
  // A missing or blank reason becomes the default text.
  if (input.reason.empty()) input.reason = kDefaultReason;
  input.customer_name = std::string(trim_text(json_get_string(body, "customerName").value_or("")));
  // Bounds are checked before a transaction opens, so an overlong reason or name is answered 400
  // without touching the store.
  if (auto refusal = text_bound_refusal({{input.reason, TextKind::Note}, {input.customer_name}}))
    return api_error(400, *refusal);

  return run_write_operation(state, kPlainErrors, [&](sql::Connection& conn) -> Result<OpSuccess> {
    KV_ASSIGN(auto reply, create_waiter_call(conn, input));
    // The published event is named by the new alert's id, read back from the reply.
    std::string alert_id = reply["alert"]["id"].get<std::string>();
    return std::move(OpSuccess::ok(reply).publish("alerts", "waiter_call", std::move(alert_id)));
  });
}

}  // namespace kv
