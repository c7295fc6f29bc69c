/*
 * Adds one line to an open comanda inside a write operation. add_order_item checks that the
 * comanda is ABERTA and that its arena's cash register is open, then fixes one timestamp, one item
 * id and the launcher before branching. A bookingId makes a court line priced from the booking and
 * links the booking to the comanda. Otherwise a product line is priced from the catalogue, and
 * when the product tracks stock its stock drops and a VENDA movement is written. Both branches
 * insert the row, queue an orderItem create and return a trimmed reply, which post_order_items
 * turns into a created response plus change events.
 */
#include "orders/add_items.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "catalogue/amount_limits.h"
#include "orders/comanda_sum_bound.h"
#include "orders/json_text_or_null.h"
#include "shell/server/operation.h"
#include "store/booking_charges.h"
#include "store/court_line_matching.h"
#include "store/dates.h"
#include "store/ids.h"
#include "store/json_fields.h"
#include "store/outbox.h"
#include "store/row_readers.h"
#include "store/staff_lookups.h"
#include "store/staff_session.h"
#include "store/text_limits.h"
#include "store/unicode_text.h"
#include "store/value_readers.h"

namespace kv {

namespace {

// Refusal prefixes mapped to HTTP statuses by run_write_operation; an error carrying none of them,
// such as a database failure, maps to 500.
constexpr ErrorPrefix kAddItemPrefixes[] = {kConflictPrefix, kNotFoundPrefix, kBadPrefix};
constexpr ErrorMapping kAddItemErrors{kAddItemPrefixes, 500};

// Shared by the quantity cap and the price-times-quantity overflow check, so both refusals read
// the same to the caller.
constexpr const char* kBadQuantity = "BAD:Quantidade inválida.";

// Who launches the line: the signed-in staff id and the staff member's name.
struct Launcher {
  // Empty when no staff member is signed in, giving a NULL staff_user_id and a null staffUserId.
  std::optional<std::string> staff_id;
  std::string name;
};

struct OpenOrder {
  std::string id;
  // Used only in the stock movement note, as in "Comanda #42".
  int64_t code = 0;
};

// A booking is charged once: not when it is already paid, nor while a live
// court line of it stands on an open comanda, this one or another. A line
// cancelled, or left on a comanda closed or cancelled without paying it,
// lets the booking go.
Status check_booking_unbilled(sql::Connection& conn, const std::string& booking_id, const BookingCourtSlot& booking,
                              const std::string& order_id) {
  // A missing paid value counts as unpaid; any nonzero value, for example 1, means paid.
  if (booking.paid.value_or(0) != 0) return Error("CONFLICT:Reserva já paga.");
  KV_ASSIGN(std::vector<std::string> charging, open_comandas_charging_booking(conn, booking_id));
  // Checked before the general case so a repeat on this comanda gets its own message, distinct
  // from a charge on another.
  if (std::find(charging.begin(), charging.end(), order_id) != charging.end())
    return Error("CONFLICT:Reserva já lançada nesta comanda.");
  if (!charging.empty()) return Error("CONFLICT:Reserva já lançada em outra comanda aberta.");
  return {};
}

// The reply's line: the members the page reads, never the cost, the staff
// id or the movement id.
nlohmann::json item_reply(const nlohmann::json& payload, const std::string& now) {
  nlohmann::json item;
  for (const char* member : {"id", "orderId", "productId", "description", "quantity", "unitPriceCents",
                             "totalCents", "destination", "source", "kitchenStatus", "orderedBy", "notes",
                             "createdAt"})
    item[member] = payload.at(member);
  // Equals createdAt, since both timestamp columns receive now on insert.
  item["updatedAt"] = now;
  return nlohmann::json{{"item", std::move(item)}};
}

Result<AddItemOutcome> add_booking_line(sql::Connection& conn, const OpenOrder& order,
                                        const std::string& booking_id, const std::string& item_id,
                                        const Launcher& launcher, const std::string& now) {
  auto booking = load_booking_court_slot(conn, booking_id);
  if (!booking) {
    // Only a missing row becomes NOT_FOUND; other database errors pass through unchanged.
    if (booking.error().no_rows()) return Error("NOT_FOUND:Reserva não encontrada.");
    return std::move(booking).error();
  }
  if (booking->status == "AGUARDANDO_PAGAMENTO" || booking->status == "CANCELADO")
    return Error("CONFLICT:Reserva aguardando pagamento online ou cancelada.");
  // Checks run as billing state, then the price alone against the amount bound, then the comanda's
  // sum with this price added, all before any write.
  KV_TRY(check_booking_unbilled(conn, booking_id, *booking, order.id));
  KV_TRY(check_amount(booking->price_cents));
  KV_TRY(check_comanda_sum_change(conn, order.id, booking->price_cents));
  const std::string description =
      booking_line_description(booking->court_name, booking->start_hour, booking->duration_hours);

  // A booking line is always one delivered unit at the booking price, with no product and no cost;
  // ?4 fills both the unit and total price, and ?7 fills both timestamps.
  KV_TRY(conn.execute(
      "INSERT INTO order_items(id, order_id, product_id, description, quantity, unit_price_cents, total_cents, "
      "destination, source, kitchen_status, ordered_by, notes, staff_user_id, created_at, updated_at, booking_id) "
      "VALUES (?1,?2,NULL,?3,1,?4,?4,'QUADRA','AGENDA','ENTREGUE',?5,'',?6,?7,?7,?8)",
      {item_id, order.id, description, booking->price_cents, launcher.name, launcher.staff_id, now, booking_id}));
  // Linking the booking to this comanda is what makes later checks see it as charged and lets
  // paying the comanda settle it.
  KV_TRY(conn.execute("UPDATE bookings SET order_id = ?1, updated_at = ?2 WHERE id = ?3",
                      {order.id, now, booking_id}));
  nlohmann::json payload{{"id", item_id},
                         {"orderId", order.id},
                         {"productId", nullptr},
                         {"bookingId", booking_id},
                         {"description", description},
                         {"quantity", 1},
                         {"unitPriceCents", booking->price_cents},
                         {"totalCents", booking->price_cents},
                         {"destination", "QUADRA"},
                         {"source", "AGENDA"},
                         {"kitchenStatus", "ENTREGUE"},
                         {"orderedBy", launcher.name},
                         {"notes", ""},
                         {"staffUserId", json_text_or_null(launcher.staff_id)},
                         {"createdAt", now}};
  // Queued on the same connection as the inserts, so it rides the caller's transaction.
  KV_TRY(enqueue_outbox_op(conn, "orderItem", item_id, "create", payload));
  // booking_linked set and stock_changed clear, which selects the bookings event instead of the
  // kitchen one.
  return AddItemOutcome{true, false, item_reply(payload, now)};
}

Result<AddItemOutcome> add_product_line(sql::Connection& conn, const OpenOrder& order, const std::string& arena_id,
                                        const nlohmann::json& body, const std::string& item_id,
                                        const Launcher& launcher, const std::string& now) {
  const std::string product_id = json_get_string(body, "productId").value_or("");
  // A missing or empty productId is refused before any lookup.
  if (product_id.empty()) return Error("BAD:Produto obrigatório.");
  // Absent, zero or negative means one unit; more than a line can hold is
  // refused, which also keeps every line total inside the cents range.
  int64_t quantity = json_get_i64(body, "quantity").value_or(1);
  // For example, 0 or -3 becomes 1, while 10001 is refused.
  if (quantity < 1) quantity = 1;
  if (quantity > kMaxItemQuantity) return Error(kBadQuantity);
  const std::string source = default_item_source(json_get_string(body, "source"));
  const std::string notes(trim_text(json_get_string(body, "notes").value_or("")));
  const std::optional<std::string> given_status = json_get_string(body, "kitchenStatus");
  // source and kitchenStatus are bounded as given, and notes is trimmed first and bounded as a
  // note.
  KV_TRY(check_texts({{source}, {given_status}, {notes, TextKind::Note}}));

  // Looked up within the comanda's arena, so a product of another arena reads as not found.
  auto product = load_product_sale_fields(conn, product_id, arena_id);
  if (!product) {
    if (product.error().no_rows()) return Error("NOT_FOUND:Produto não encontrado.");
    return std::move(product).error();
  }
  // Resolved after the product load because the default depends on its destination, e.g. BALCAO
  // gives ENTREGUE and COZINHA gives PENDENTE.
  const std::string kitchen_status =
      default_kitchen_status(given_status, product->destination);
  int64_t total = 0;
  // For example, 3 units at 1250 cents give 3750; a product that overflows int64 is refused
  // instead of wrapping.
  if (__builtin_mul_overflow(quantity, product->price_cents, &total)) return Error(kBadQuantity);
  KV_TRY(check_amount(total));
  // Refuses the line when the comanda's live lines plus this total would leave the amount bound.
  KV_TRY(check_comanda_sum_change(conn, order.id, total));
  // A cost of zero or less is no cost.
  const bool has_cost = product->cost_cents > 0;
  // An empty param stores NULL unit_cost_cents, matching the null unitCostCents in the payload.
  const sql::Param unit_cost = has_cost ? sql::Param(product->cost_cents) : sql::Param();
  const bool tracks_stock = product->track_stock != 0;
  // Minted up front so the same id goes into the stock_movements row and the payload's
  // stockMovementId.
  const std::optional<std::string> movement_id = tracks_stock ? std::optional(new_uuid()) : std::nullopt;

  KV_TRY(conn.execute(
      "INSERT INTO order_items(id, order_id, product_id, description, quantity, unit_price_cents, total_cents, "
      "destination, source, kitchen_status, ordered_by, notes, staff_user_id, created_at, updated_at, "
      "unit_cost_cents) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?14,?15)",
      {item_id, order.id, product_id, product->name, quantity, product->price_cents, total, product->destination,
       source, kitchen_status, launcher.name, notes, launcher.staff_id, now, unit_cost}));
  if (tracks_stock) {
    KV_TRY(conn.execute("UPDATE products SET stock_qty = stock_qty - ?1, updated_at = ?2 WHERE id = ?3",
                        {quantity, now, product_id}));
    // The movement's delta is the negated quantity and its reference_id is the new item id, tying
    // the sale back to its line.
    KV_TRY(conn.execute(
        "INSERT INTO stock_movements(id, product_id, delta, reason, reference_id, notes, created_at) "
        "VALUES (?1,?2,?3,'VENDA',?4,?5,?6)",
        {*movement_id, product_id, -quantity, item_id, "Comanda #" + std::to_string(order.code), now}));
  }
  nlohmann::json payload{{"id", item_id},
                         {"orderId", order.id},
                         {"productId", product_id},
                         {"description", product->name},
                         {"quantity", quantity},
                         {"unitPriceCents", product->price_cents},
                         {"unitCostCents", has_cost ? nlohmann::json(product->cost_cents) : nlohmann::json(nullptr)},
                         {"totalCents", total},
                         {"destination", product->destination},
                         {"source", source},
                         {"kitchenStatus", kitchen_status},
                         {"orderedBy", launcher.name},
                         {"notes", notes},
                         {"staffUserId", json_text_or_null(launcher.staff_id)},
                         {"stockMovementId", json_text_or_null(movement_id)},
                         {"createdAt", now}};
  KV_TRY(enqueue_outbox_op(conn, "orderItem", item_id, "create", payload));
  // stock_changed follows track_stock, so only tracked products raise the stock event.
  return AddItemOutcome{false, tracks_stock, item_reply(payload, now)};
}

}  // namespace

std::string default_item_source(const std::optional<std::string>& source) { return source.value_or("PDV"); }

std::string default_kitchen_status(const std::optional<std::string>& status, std::string_view destination) {
  if (status) return *status;
  if (destination == "BALCAO" || destination == "RETIRADA" || destination == "COZINHA_RETIRADA")
    return "ENTREGUE";
  return "PENDENTE";
}

Result<AddItemOutcome> add_order_item(sql::Connection& conn, const std::string& order_id,
                                      const nlohmann::json& body) {
  auto order = query_order_status_code_arena(conn, {order_id});
  if (!order) {
    if (order.error().no_rows()) return Error("NOT_FOUND:Comanda não encontrada ou já fechada.");
    return std::move(order).error();
  }
  // A closed or cancelled comanda gets the same NOT_FOUND as a missing one.
  if (order->status != "ABERTA") return Error("NOT_FOUND:Comanda não encontrada ou já fechada.");
  // The comanda's own arena, not the active one, scopes the register and the product.
  KV_ASSIGN(bool register_open, has_open_cash_register(conn, order->arena_id));
  if (!register_open)
    return Error("CONFLICT:O caixa está fechado. Abra o caixa antes de lançar itens no PDV.");

  // One timestamp and one item id serve every row and payload that either branch writes.
  const std::string now = now_rfc3339();
  const std::string item_id = new_uuid();
  // A missing staff name is stored as an empty orderedBy.
  const Launcher launcher{get_current_staff_id(conn), current_staff_name(conn).value_or("")};
  const OpenOrder open{order_id, order->code};

  const std::string booking_id = json_get_string(body, "bookingId").value_or("");
  // A non-empty bookingId takes precedence, and the body's product members are then ignored.
  if (!booking_id.empty()) return add_booking_line(conn, open, booking_id, item_id, launcher, now);
  return add_product_line(conn, open, order->arena_id, body, item_id, launcher, now);
}

HttpResponse post_order_items(const ApiState& state, const HttpRequest& request) {
  const std::string order_id = request.params.at("id");
  return run_write_operation(state, kAddItemErrors, [&](sql::Connection& conn) -> Result<OpSuccess> {
    KV_ASSIGN(auto outcome, add_order_item(conn, order_id, request.body));
    auto success = OpSuccess::created(outcome.reply);
    // Every added line publishes orders/item_added; a booking line adds bookings/linked, and a
    // product line adds kitchen/item_added with the new item's id.
    success.publish("orders", "item_added", order_id);
    if (outcome.booking_linked)
      success.publish("bookings", "linked");
    else
      success.publish("kitchen", "item_added", outcome.reply["item"]["id"].get<std::string>());
    if (outcome.stock_changed) success.publish("stock", "updated");
    return success;
  });
}

}  // namespace kv
