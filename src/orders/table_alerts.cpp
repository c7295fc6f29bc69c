/*
 * Serves the list of pending table alerts and the attending of one. The GET lists alerts in a read
 * operation. The PATCH parses and bounds its input, then runs attend_table_alert in a write
 * operation. That function checks the role, loads the pending alert and requires its kind to match
 * the requested action. For an open-table request it finds or creates the table's comanda and
 * marks every pending open-table request of that table attended. Each resolution queues an outbox
 * operation, and the reply publishes an alert event plus, when a comanda was created, an order
 * event.
 */
#include "orders/table_alerts.h"

#include "orders/insert_open_order.h"
#include "orders/json_text_or_null.h"
#include "orders/table_open_requests.h"
#include "shell/server/operation.h"
#include "store/active_arena.h"
#include "store/dates.h"
#include "store/ids.h"
#include "store/json_fields.h"
#include "store/order_code.h"
#include "store/order_records.h"
#include "store/row_readers.h"
#include "store/staff_lookups.h"
#include "store/text_filters.h"
#include "store/unicode_text.h"
#include "store/value_readers.h"

namespace kv {

namespace {

constexpr const char* kOpenTableAction = "OPEN_TABLE";

// Only these three roles may open a table; with no role (nobody signed in) the check fails.
bool may_open_table(const std::optional<std::string>& role) {
  return role && (*role == "RECEPCIONISTA" || *role == "GARCOM" || *role == "DONO");
}

// The optional text member, trimmed and cut to `max_chars` characters.
std::string trimmed_member(const nlohmann::json& body, const char* name, std::size_t max_chars) {
  // An absent member gives empty text, which open_alert_table treats as not given.
  auto value = json_get_string(body, name);
  if (!value) return {};
  return take_chars(trim_text(*value), max_chars);
}

// Finds the table's open comanda or opens one for the alert; gives its id
// and whether it was created.
Result<std::pair<std::string, bool>> open_alert_table(sql::Connection& conn, const std::string& arena_id,
                                                      const PendingAlertForOpen& alert,
                                                      const AttendAlertRequest& request,
                                                      const std::string& now) {
  // The cash register is checked before the table, so with the register closed even an unknown
  // table gets the closed-register refusal.
  KV_ASSIGN(bool register_open, has_open_cash_register(conn, arena_id));
  if (!register_open) return Error("CONFLICT:O caixa está fechado. Abra o caixa antes de abrir a mesa.");

  constexpr const char* kTableUnavailable = "NOT_FOUND:Mesa indisponível.";
  if (!alert.table_number) return Error(kTableUnavailable);
  auto table_id = find_table_id_by_number(conn, {arena_id, *alert.table_number});
  if (!table_id) {
    // Only a no-rows failure becomes the unavailable-table refusal; any other store error passes
    // through unchanged.
    if (table_id.error().no_rows()) return Error(kTableUnavailable);
    return std::move(table_id).error();
  }

  auto open_id = find_open_order_id_of_table(conn, {arena_id, *table_id});
  // An already open comanda is reused and reported as not created, so no new order code is taken.
  if (open_id) return std::pair{std::move(open_id).value(), false};
  if (!open_id.error().no_rows()) return std::move(open_id).error();

  NewOrder order;
  order.id = new_uuid();
  order.arena_id = arena_id;
  order.code = next_order_code(conn);
  order.table_id = *table_id;
  // The name falls back in order: the name sent by the staff, then the alert's customer name, then
  // the table label.
  order.customer_name = !request.customer_name.empty() ? request.customer_name
                        : !alert.customer_name.empty() ? alert.customer_name
                                                       : alert.table_label;
  order.customer_phone = request.customer_phone;
  order.opened_at = now;
  // The opener is the signed-in staff name as the store reports it at this moment.
  order.opened_by = current_staff_name(conn);
  KV_TRY(insert_open_order(conn, order));
  return std::pair{order.id, true};
}

}  // namespace

Result<nlohmann::json> list_pending_alerts(sql::Connection& conn) {
  KV_ASSIGN(std::string arena_id, resolve_active_arena_id(conn));
  // Only the active arena's PENDENTE alerts are listed, ordered by created_at so the oldest call
  // comes first.
  KV_ASSIGN(auto alerts, conn.query_map<nlohmann::json>(
                             "SELECT * FROM table_alerts WHERE arena_id = ?1 AND status = 'PENDENTE' "
                             "ORDER BY created_at ASC",
                             {arena_id}, &table_alert_row_to_json));
  return nlohmann::json{{"alerts", std::move(alerts)}};
}

Result<AttendAlertOutcome> attend_table_alert(sql::Connection& conn, const AttendAlertRequest& request) {
  KV_ASSIGN(std::string arena_id, resolve_active_arena_id(conn));
  // Plain attending needs no session; opening a table needs a floor role,
  // checked before the alert is even looked up.
  if (request.open_table && !may_open_table(current_staff_role(conn)))
    return Error("FORBIDDEN:Sem permissão para abrir a mesa.");
  const std::string now = now_rfc3339();

  // The alert must be pending and belong to the active arena. One already attended gets the same
  // not-found text as an unknown id.
  auto alert = query_pending_alert_for_open(conn, {request.id, arena_id});
  if (!alert) {
    if (alert.error().no_rows())
      return Error("NOT_FOUND:Este chamado já foi atendido ou não está disponível.");
    return std::move(alert).error();
  }
  const bool open_request = is_open_table_request(alert->kind, alert->title);
  // The action must match the alert's kind: an open-table request cannot be attended plainly, and
  // a plain call cannot open a table. Each refusal points to the other action.
  if (open_request != request.open_table) {
    return Error(request.open_table ? "CONFLICT:Este chamado não é de abertura de mesa."
                                    : "CONFLICT:Use Abrir mesa para atender este chamado.");
  }

  AttendAlertOutcome outcome;
  outcome.resolved_at = now;
  // Plain attending resolves only this alert. Opening replaces the list with every pending
  // open-table request of the table, which includes this one, because an exact suffix match also
  // passes the SQL LIKE filter.
  std::vector<std::string> to_resolve{request.id};
  if (request.open_table) {
    KV_ASSIGN(auto opened, open_alert_table(conn, arena_id, *alert, request, now));
    outcome.order_id = std::move(opened.first);
    outcome.order_created = opened.second;
    // table_number is known here: the table lookup needed it.
    KV_ASSIGN(to_resolve, find_table_open_requests(conn, arena_id, *alert->table_number));
  }
  // Every resolution uses the same `now`, the moment also returned as resolvedAt.
  for (const std::string& id : to_resolve) KV_TRY(resolve_table_alert(conn, id, now));
  return outcome;
}

HttpResponse get_alerts(const ApiState& state, const HttpRequest&) {
  return run_read_operation(state, kPlainErrors, [](sql::Connection& conn) -> Result<HttpResponse> {
    KV_ASSIGN(auto reply, list_pending_alerts(conn));
    return HttpResponse::json(200, reply);
  });
}

HttpResponse patch_alerts(const ApiState& state, const HttpRequest& request) {
  AttendAlertRequest input;
  input.id = json_get_string(request.body, "id").value_or("");
  // A missing or non-text id is refused with 400 before any transaction starts.
  if (input.id.empty()) return api_error(400, "ID obrigatório.");
  auto action = json_get_string(request.body, "action");
  // Any action other than OPEN_TABLE is refused; an absent action means plain attending.
  if (action && *action != kOpenTableAction) return api_error(400, "Ação inválida.");
  input.open_table = action.has_value();
  input.customer_name = trimmed_member(request.body, "customerName", 120);
  input.customer_phone = trimmed_member(request.body, "customerPhone", 30);

  return run_write_operation(state, kDomainErrors, [&](sql::Connection& conn) -> Result<OpSuccess> {
    KV_ASSIGN(auto outcome, attend_table_alert(conn, input));
    nlohmann::json reply{
        {"orderId", json_text_or_null(outcome.order_id)},
        {"alert", {{"id", input.id}, {"status", "ATENDIDO"}, {"resolvedAt", outcome.resolved_at}}}};
    auto success = OpSuccess::ok(reply);
    // orders/created is published only for a newly created comanda. Reusing an open comanda
    // publishes only the alert event.
    if (outcome.order_created) success.publish("orders", "created", *outcome.order_id);
    success.publish("alerts", "resolved", input.id);
    return success;
  });
}

}  // namespace kv
