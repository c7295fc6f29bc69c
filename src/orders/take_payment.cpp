/*
 * Registers a payment on an open comanda and, when the payment settles the balance, closes the
 * comanda and settles its received court bookings. post_order_payments reads and bounds the body,
 * then runs register_payment in a write operation. That function checks the role, the order
 * status, the open cash register and any court line already paid elsewhere before loading items
 * and payments. An item selection is checked against the order's items and the units earlier
 * payments already named, and its value must equal the amount. Every refusal comes before the
 * payment row is inserted; the outbox entry is queued last.
 */
#include "orders/take_payment.h"

#include <map>
#include <set>

#include "orders/front_desk_role.h"
#include "orders/received_court_lines.h"
#include "shell/server/api_error.h"
#include "store/dates.h"
#include "store/ids.h"
#include "store/json_fields.h"
#include "store/list_loaders.h"
#include "store/order_totals.h"
#include "store/outbox.h"
#include "store/row_readers.h"
#include "store/staff_lookups.h"
#include "store/staff_session.h"
#include "store/text_filters.h"
#include "store/text_limits.h"
#include "store/unicode_text.h"
#include "sync/lenient_json.h"

namespace kv {

using nlohmann::json;

namespace {

constexpr const char* kBadSelection = "BAD:Seleção de itens inválida.";
constexpr const char* kBadSelectedQuantity = "BAD:Quantidade inválida.";
// This covers every mismatch between a selection entry and the current items: missing, cancelled,
// awaiting approval, unpriced, or more units than are left.
constexpr const char* kItemsChanged = "CONFLICT:Os itens ou seus valores mudaram. Confira a seleção e tente novamente.";
constexpr const char* kValuesChanged =
    "CONFLICT:Os valores dos itens mudaram. Confira a seleção e tente novamente.";
// Bounds: at most 200 entries, each of at most 10000 units.
constexpr std::size_t kMaxSelectionEntries = 200;
constexpr int64_t kMaxSelectedUnits = 10000;

// Wide sums: a unit count or a value of up to 200 entries of 64-bit factors
// cannot overflow 128 bits, so the checks below never wrap.
using Wide = __int128;

// Gives none outside the int64 range instead of truncating.
std::optional<int64_t> narrow(Wide v) {
  if (v > static_cast<Wide>(INT64_MAX) || v < static_cast<Wide>(INT64_MIN)) return std::nullopt;
  return static_cast<int64_t>(v);
}

// Linear search by text id; the first matching object wins, and non-objects or non-text ids are
// skipped.
const json* find_item(const std::vector<json>& items, const std::string& item_id) {
  for (const json& item : items) {
    if (!item.is_object()) continue;
    auto id = item.find("id");
    if (id != item.end() && id->is_string() && id->get_ref<const std::string&>() == item_id) return &item;
  }
  return nullptr;
}

}  // namespace

Result<std::vector<json>> validate_items_paid(const std::optional<json>& selection,
                                              const std::vector<json>& order_items,
                                              const std::vector<json>& payments) {
  std::vector<json> entries;
  // With no selection the payment names no items, and its itemsPaid is stored as an empty array.
  if (!selection) return entries;
  // A selection that is present must be an array of 1 to 200 entries.
  if (!selection->is_array() || selection->empty() || selection->size() > kMaxSelectionEntries)
    return Error(kBadSelection);

  // Named units come from every payment given, without the standing-payment filter used for
  // received court lines.
  const auto paid = units_named_by(payments);
  std::set<std::string> seen;
  for (const json& wanted : *selection) {
    const std::string item_id = json_get_string(wanted, "itemId").value_or("");
    // An empty or repeated itemId is refused, so each item appears at most once in a selection.
    if (item_id.empty() || !seen.insert(item_id).second) return Error(kBadSelection);

    auto quantity_member = wanted.find("quantity");
    auto quantity = quantity_member == wanted.end() ? std::nullopt : json_exact_i64(*quantity_member);
    // The quantity must be an exact integer from 1 to 10000.
    if (!quantity || *quantity < 1 || *quantity > kMaxSelectedUnits) return Error(kBadSelectedQuantity);

    const json* item = find_item(order_items, item_id);
    if (!item) return Error(kItemsChanged);
    const std::string status = json_get_string(*item, "kitchenStatus").value_or("");
    if (status == "AGUARDANDO_APROVACAO" || status == "CANCELADO") return Error(kItemsChanged);
    auto unit_price = json_get_exact_i64(*item, "unitPriceCents");
    if (!unit_price || *unit_price < 1) return Error(kItemsChanged);
    auto item_quantity = json_get_exact_i64(*item, "quantity");
    auto paid_it = paid.find(item_id);
    const Wide already = paid_it == paid.end() ? 0 : paid_it->second;
    // Units left are the item's quantity minus the units already named. For example, 3 units with
    // 2 named leave 1, so a selection of 2 is refused. The subtraction is done in 128 bits.
    if (!item_quantity || static_cast<Wide>(*item_quantity) - already < *quantity) return Error(kItemsChanged);

    auto description = item->find("description");
    // Each entry records the item's description and current unit price. The price comes from the
    // item, never from the request.
    entries.push_back(json{{"itemId", item_id},
                           {"quantity", *quantity},
                           {"description", description != item->end() ? *description : json(nullptr)},
                           {"unitPriceCents", *unit_price}});
  }
  return entries;
}

// Entries come from validate_items_paid, so each one is an object with both fields; the sum is
// checked for int64 range at the end.
std::optional<int64_t> sum_selected_items_value(const std::vector<json>& entries) {
  Wide sum = 0;
  for (const json& entry : entries) {
    if (!entry.is_object()) continue;
    const int64_t quantity = json_get_i64_or_zero(entry, "quantity");
    const int64_t unit_price = json_get_i64_or_zero(entry, "unitPriceCents");
    sum += static_cast<Wide>(quantity) * unit_price;
  }
  return narrow(sum);
}

Result<PaymentOutcome> register_payment(sql::Connection& conn, const PaymentInput& input) {
  // Only front-desk staff may take a payment, or anyone while nobody is signed in.
  if (!front_desk_or_nobody_signed_in(conn))
    return Error("FORBIDDEN:Recebimento e fechamento de conta são feitos pela recepção ou dono.");

  auto order = query_order_status_arena(conn, {input.order_id});
  if (!order) {
    if (order.error().no_rows()) return Error("NOT_FOUND:Comanda não encontrada ou já encerrada.");
    return std::move(order).error();
  }
  // A comanda that is no longer ABERTA gets the same not-found text as a missing one.
  if (order->status != "ABERTA") return Error("NOT_FOUND:Comanda não encontrada ou já encerrada.");

  KV_ASSIGN(bool register_open, has_open_cash_register(conn, order->arena_id));
  if (!register_open) return Error("CONFLICT:O caixa está fechado. Abra o caixa antes de registrar pagamentos.");
  // An hour paid elsewhere (at the desk, online, on another computer) is not
  // to be received again here: the court line goes first.
  KV_ASSIGN(bool charges_paid_booking, charges_booking_paid_elsewhere(conn, input.order_id));
  if (charges_paid_booking) return Error(std::string("CONFLICT:") + kChargedBookingPaidText);

  const std::string payment_id = new_uuid();
  const std::string now = now_rfc3339();
  // With nobody signed in, staffUserId is sent as null in the outbox payload.
  const auto staff_id = get_current_staff_id(conn);

  KV_ASSIGN(std::vector<json> items, list_order_items(conn, input.order_id));
  KV_ASSIGN(std::vector<json> payments, list_order_payments(conn, input.order_id));
  KV_ASSIGN(std::vector<json> selection, validate_items_paid(input.items, items, payments));

  // The totals are taken before the new payment, so remaining_cents is the balance this payment
  // meets.
  const OrderTotals totals = order_totals(items, payments);
  if (!selection.empty()) {
    // A value past the 64-bit range can never equal an amount: the same
    // refusal as any other mismatch.
    auto value = sum_selected_items_value(selection);
    // The amount must match the selection exactly: selecting 2 × 1500 requires an amount of
    // exactly 3000.
    if (!value || *value != input.amount_cents) return Error(kValuesChanged);
  }
  // An amount above the remaining balance is refused; an amount equal to it may close the comanda.
  if (input.amount_cents > totals.remaining_cents)
    return Error("CONFLICT:O valor informado supera o saldo da comanda.");

  const json items_paid = selection;
  KV_TRY(conn.execute(
      "INSERT INTO payments(id, order_id, amount_cents, method, payer_name, notes, staff_user_id, created_at, "
      "items_paid) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)",
      {payment_id, input.order_id, input.amount_cents, input.method, input.payer_name, input.notes, staff_id, now,
       items_paid.dump()}));

  // Closing needs a positive total, an amount exactly equal to the remaining balance, and
  // close_if_paid. For example, with 4500 remaining, paying 4500 closes the comanda and paying
  // 4000 leaves it open.
  const bool closed =
      totals.total_cents > 0 && input.amount_cents == totals.remaining_cents && input.close_if_paid;
  if (closed) {
    KV_TRY(conn.execute("UPDATE orders SET status = 'FECHADA', closed_at = ?1, updated_at = ?1 WHERE id = ?2",
                        {now, input.order_id}));
    // Settled are the bookings this comanda charges: a booking whose court
    // line here was cancelled is charged elsewhere or not at all.
    payments.push_back(json{{"id", payment_id}, {"amountCents", input.amount_cents}, {"itemsPaid", items_paid}});
    // The new payment is appended in memory with the fields the received-line check reads, so
    // settlement counts it.
    KV_TRY(settle_received_bookings(conn, input.order_id, items, payments, now));
  }

  json payload{{"id", payment_id},
               {"orderId", input.order_id},
               {"amountCents", input.amount_cents},
               {"method", input.method},
               {"payerName", input.payer_name},
               {"itemsPaid", items_paid},
               {"notes", input.notes},
               {"staffUserId", staff_id ? json(*staff_id) : json(nullptr)},
               {"closeIfPaid", input.close_if_paid},
               {"createdAt", now}};
  // The outbox payload carries closeIfPaid and staffUserId; the reply's payment leaves both out.
  KV_TRY(enqueue_outbox_op(conn, "payment", payment_id, "create", payload));

  json payment{{"id", payment_id},        {"orderId", input.order_id}, {"amountCents", input.amount_cents},
               {"method", input.method},  {"payerName", input.payer_name}, {"itemsPaid", items_paid},
               {"notes", input.notes},    {"createdAt", now}};
  return PaymentOutcome{closed, json{{"payment", std::move(payment)}, {"closed", closed}}};
}

HttpResponse post_order_payments(const ApiState& state, const HttpRequest& request) {
  const json& body = request.body;
  PaymentInput input;
  input.order_id = request.params.count("id") ? request.params.at("id") : std::string();
  const auto amount = json_get_i64(body, "amountCents");
  // The amount must be at least 1 cent, so zero is refused and negative amounts never enter this
  // route.
  if (!amount || *amount < 1) return api_error(400, "Informe um valor maior que zero para abater.");
  input.amount_cents = *amount;
  // The method is PIX when absent.
  input.method = json_get_string(body, "method").value_or("PIX");
  input.payer_name = take_chars(trim_text(json_get_string(body, "payerName").value_or("")), 120);
  input.notes = std::string(trim_text(json_get_string(body, "notes").value_or("")));
  // The method and notes are refused when over their bounds, while the payer name is silently cut
  // to 120 characters.
  if (auto refusal = text_bound_refusal({{input.method}, {input.notes, TextKind::Note}}))
    return api_error(400, *refusal);
  if (body.is_object()) {
    // items is kept as given, whatever its type; validate_items_paid refuses anything that is not
    // a suitable array.
    if (auto items = body.find("items"); items != body.end()) input.items = *items;
    // Only an explicit false keeps a settled comanda open.
    if (auto flag = body.find("closeIfPaid"); flag != body.end() && flag->is_boolean())
      input.close_if_paid = flag->get<bool>();
  }

  return run_write_operation(state, kDomainErrors, [&](sql::Connection& conn) -> Result<OpSuccess> {
    KV_ASSIGN(PaymentOutcome outcome, register_payment(conn, input));
    // register_payment always sets payment.id in the reply.
    const std::string payment_id = outcome.reply["payment"]["id"].get<std::string>();
    OpSuccess success = OpSuccess::created(outcome.reply);
    success.publish("orders", outcome.closed ? "closed" : "payment_added", input.order_id)
        .publish("cashier", "payment_added", payment_id);
    // bookings/paid is published with the order id only when the payment closed the comanda.
    if (outcome.closed) success.publish("bookings", "paid", input.order_id);
    return success;
  });
}

}  // namespace kv
