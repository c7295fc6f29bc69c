#include "orders/update_order.h"

#include "orders/front_desk_role.h"
#include "orders/json_text_or_null.h"
#include "orders/received_court_lines.h"
#include "shell/server/operation.h"
#include "store/dates.h"
#include "store/json_fields.h"
#include "store/list_loaders.h"
#include "store/order_totals.h"
#include "store/outbox.h"
#include "store/row_readers.h"
#include "store/text_limits.h"

namespace kv {

namespace {

using nlohmann::json;

// Every failure but the role refusal, a text too long and a cancel of a
// comanda holding money is answered 404.
constexpr ErrorPrefix kUpdatePrefixes[] = {kForbiddenPrefix, kBadPrefix, kConflictPrefix};
constexpr ErrorMapping kUpdateErrors{kUpdatePrefixes, 404};

}  // namespace

Result<json> update_order(sql::Connection& conn, const std::string& order_id, const json& body) {
  const std::string now = now_rfc3339();
  auto row = query_order_for_update(conn, {order_id});
  if (!row) {
    if (row.error().no_rows()) return Error("Comanda não encontrada.");
    return std::move(row).error();
  }
  OrderForUpdate order = std::move(row).value();
  // Only what the request gives is held to the bounds: a longer text that
  // came in through synchronisation stays as it is.
  auto name = json_trimmed_string(body, "customerName");
  auto phone = json_trimmed_string(body, "customerPhone");
  auto notes = json_trimmed_string(body, "notes");
  KV_TRY(check_texts({{name}, {phone}, {notes, TextKind::Note}}));
  if (name) order.customer_name = std::move(*name);
  if (phone) order.customer_phone = std::move(*phone);
  if (notes) order.notes = std::move(*notes);

  // Only these two are status changes; anything else ("ABERTA" included)
  // is ignored. The current status is not consulted.
  auto status = json_get_string(body, "status");
  const bool closing = status && *status == "FECHADA";
  std::vector<json> payments;
  if (closing || (status && *status == "CANCELADA")) {
    if (!front_desk_or_nobody_signed_in(conn))
      return Error("FORBIDDEN:Apenas a recepção ou o dono pode encerrar ou cancelar comandas.");
    KV_ASSIGN(payments, list_order_payments(conn, order_id));
    // Money received stays with a comanda that is still charged for it.
    if (!closing && sum_payment_amounts(payments) > 0)
      return Error("CONFLICT:Comanda com pagamentos: estorne antes de cancelar.");
    order.status = *status;
    order.closed_at = now;
  }

  KV_TRY(conn.execute(
      "UPDATE orders SET customer_name=?1, customer_phone=?2, notes=?3, status=?4, closed_at=?5, updated_at=?6 "
      "WHERE id=?7",
      {order.customer_name, order.customer_phone, order.notes, order.status, order.closed_at, now, order_id}));
  if (closing) {
    // Closing here settles what closing through a payment would: the court
    // hours the comanda has received.
    KV_ASSIGN(std::vector<json> items, list_order_items(conn, order_id));
    KV_TRY(settle_received_bookings(conn, order_id, items, payments, now));
  }
  KV_TRY(enqueue_outbox_op(conn, "order", order_id, "update",
                           json{{"id", order_id},
                                {"customerName", order.customer_name},
                                {"customerPhone", order.customer_phone},
                                {"notes", order.notes},
                                {"status", order.status},
                                {"closedAt", json_text_or_null(order.closed_at)}}));
  return json{{"order",
               {{"id", order_id},
                {"arenaId", order.arena_id},
                {"code", order.code},
                {"tableId", json_text_or_null(order.table_id)},
                {"customerName", order.customer_name},
                {"customerPhone", order.customer_phone},
                {"notes", order.notes},
                {"status", order.status},
                {"openedAt", order.opened_at},
                {"closedAt", json_text_or_null(order.closed_at)},
                {"updatedAt", now}}}};
}

HttpResponse patch_order(const ApiState& state, const HttpRequest& request) {
  const std::string order_id = request.params.at("id");
  return run_write_operation(state, kUpdateErrors, [&](sql::Connection& conn) -> Result<OpSuccess> {
    KV_ASSIGN(auto reply, update_order(conn, order_id, request.body));
    return std::move(OpSuccess::ok(reply).publish("orders", "updated", order_id));
  });
}

}  // namespace kv
