/*
 * Changes one order line's kitchen status inside a write transaction. patch_kitchen checks the
 * body and runs set_item_kitchen_status, which checks the role and reads the line. For a cancel it
 * also refuses paid units, payments above the remaining live total and a sum outside the amount
 * bound, all before the row is updated. A cancelled line with a tracked product gets its quantity
 * back in stock with a movement row. Each change that reaches the update queues an orderItem
 * status operation, and patch_kitchen then publishes events.
 */
#include "orders/kitchen_item_status.h"

#include "orders/comanda_sum_bound.h"
#include "orders/front_desk_role.h"
#include "shell/server/api_error.h"
#include "store/dates.h"
#include "store/ids.h"
#include "store/json_fields.h"
#include "store/list_loaders.h"
#include "store/order_totals.h"
#include "store/outbox.h"
#include "store/row_readers.h"
#include "store/staff_lookups.h"
#include "store/text_limits.h"
#include "store/value_readers.h"

namespace kv {

using nlohmann::json;

namespace {

constexpr std::string_view kCancelled = "CANCELADO";

// Kitchen refusals keep their prefixes; any other failure is answered 404.
constexpr ErrorPrefix kKitchenPrefixes[] = {kConflictPrefix, kForbiddenPrefix, kBadPrefix};
// Failures without one of these prefixes, "Item não encontrado." included, are answered 404.
constexpr ErrorMapping kKitchenErrors{kKitchenPrefixes, 404};

}  // namespace

// Only a string itemId counts; a numeric id with the same digits never matches.
bool is_paid_item_entry(const json& entry, const std::string& item_id) {
  if (!entry.is_object()) return false;
  auto id = entry.find("itemId");
  return id != entry.end() && id->is_string() && id->get_ref<const std::string&>() == item_id;
}

// Payments or itemsPaid members of the wrong shape are skipped rather than failing the cancel.
bool has_paid_units(const std::vector<json>& payments, const std::string& item_id) {
  for (const json& payment : payments) {
    if (!payment.is_object()) continue;
    auto items = payment.find("itemsPaid");
    if (items == payment.end() || !items->is_array()) continue;
    for (const json& entry : *items) {
      if (is_paid_item_entry(entry, item_id)) return true;
    }
  }
  return false;
}

Result<KitchenStatusOutcome> set_item_kitchen_status(sql::Connection& conn, const std::string& new_status,
                                                     const std::string& item_id) {
  KV_TRY(check_texts({{new_status}}));
  // Only the exact text CANCELADO triggers the guards, the canceller name and the stock return;
  // any other text is checked only by check_texts.
  const bool cancelling = new_status == kCancelled;
  // The role is checked before the item is read.
  if (cancelling && !front_desk_or_nobody_signed_in(conn))
    return Error("FORBIDDEN:Apenas a recepção ou o dono pode cancelar itens já lançados.");

  auto item = query_order_item_for_status(conn, {item_id});
  if (!item) {
    if (item.error().no_rows()) return Error("Item não encontrado.");
    return std::move(item).error();
  }
  // A line already cancelled answers success with no write and no queued operation, so repeating a
  // cancel changes nothing and CANCELADO is never left.
  if (item->kitchen_status == kCancelled) {
    return KitchenStatusOutcome{item->order_id, false,
                                json{{"item", {{"id", item_id}, {"kitchenStatus", std::string(kCancelled)}}}}};
  }

  // Read only for a cancel; any other status writes a null cancelled_by.
  const std::optional<std::string> canceller = cancelling ? current_staff_name(conn) : std::nullopt;
  const std::string now = now_rfc3339();

  if (cancelling) {
    KV_ASSIGN(std::vector<json> payments, list_order_payments(conn, item->order_id));
    if (has_paid_units(payments, item_id))
      return Error("CONFLICT:Este item tem unidades pagas e não pode ser removido.");
    // Money received never stays beyond what the comanda's live lines charge.
    if (const int64_t paid = sum_payment_amounts(payments); paid > 0) {
      KV_ASSIGN(std::vector<json> items, list_order_items(conn, item->order_id));
      // The line is taken out of the copy before summing, so the sum is what stays live after the
      // cancel.
      std::erase_if(items, [&](const json& line) {
        auto id = line.is_object() ? line.find("id") : line.end();
        return id != line.end() && id->is_string() && id->get_ref<const std::string&>() == item_id;
      });
      if (paid > sum_active_item_totals(items))
        return Error("CONFLICT:Pagamentos acima do total: estorne antes de cancelar o item.");
    }
    // Taking a line away, a negative one included, keeps what the comanda
    // owes within the amount bound.
    KV_TRY(check_comanda_sum_without_line(conn, item->order_id, item_id));
  }

  // Reached only after every guard passed; ?4 binds the canceller or null.
  KV_TRY(conn.execute(
      "UPDATE order_items SET kitchen_status = ?1, updated_at = ?2, cancelled_by = ?4 WHERE id = ?3",
      {new_status, now, item_id, canceller}));

  std::optional<std::string> movement_id;
  if (cancelling && item->product_id) {
    // A product that no longer exists has no stock to return.
    auto track_stock = load_product_track_stock(conn, *item->product_id);
    // A failed lookup or a zero flag skips the return without failing the cancel.
    if (track_stock && *track_stock != 0) {
      // Set before the writes so the movement row, restockMovementId and stock_returned all follow
      // the same id.
      movement_id = new_uuid();
      KV_TRY(conn.execute("UPDATE products SET stock_qty = stock_qty + ?1, updated_at = ?2 WHERE id = ?3",
                          {item->quantity, now, *item->product_id}));
      KV_TRY(conn.execute(
          "INSERT INTO stock_movements(id, product_id, delta, reason, reference_id, notes, created_at) "
          "VALUES (?1,?2,?3,'CANCELAMENTO',?4,'Item cancelado no KDS/PDV',?5)",
          {*movement_id, *item->product_id, item->quantity, item_id, now}));
    }
  }

  json payload{{"id", item_id},
               {"kitchenStatus", new_status},
               {"restockMovementId", movement_id ? json(*movement_id) : json(nullptr)},
               {"cancelledBy", canceller ? json(*canceller) : json(nullptr)}};
  KV_TRY(enqueue_outbox_op(conn, "orderItem", item_id, "status", payload));

  // stock_returned is what makes patch_kitchen publish the stock event.
  return KitchenStatusOutcome{item->order_id, movement_id.has_value(),
                              json{{"item", {{"id", item_id}, {"kitchenStatus", new_status}}}}};
}

HttpResponse patch_kitchen(const ApiState& state, const HttpRequest& request) {
  const auto item_id = json_get_string(request.body, "itemId");
  const auto status = json_get_string(request.body, "kitchenStatus");
  // Empty strings count as missing; both are checked before any transaction runs.
  if (!item_id || item_id->empty() || !status || status->empty())
    return api_error(400, "itemId e kitchenStatus são obrigatórios.");

  return run_write_operation(state, kKitchenErrors, [&](sql::Connection& conn) -> Result<OpSuccess> {
    KV_ASSIGN(KitchenStatusOutcome outcome, set_item_kitchen_status(conn, *status, *item_id));
    OpSuccess success = OpSuccess::ok(outcome.reply);
    // The kitchen event names the item and the orders event names its comanda.
    success.publish("kitchen", "status_changed", *item_id).publish("orders", "item_updated", outcome.order_id);
    if (outcome.stock_returned) success.publish("stock", "updated");
    return success;
  });
}

}  // namespace kv
