/*
 * Decides which live court lines a comanda has received, and uses that answer both when the
 * comanda closes and when it takes a payment. received_court_lines first checks whether the order
 * totals cover the live total. Only when they do not does it fall back on the units named by the
 * payments that stand, and only while the net of all payments still covers what those payments
 * name. settle_received_bookings settles either every booking the order charges or just the
 * received lines. charges_booking_paid_elsewhere reads the order back from the store and looks for
 * a charging line outside that received list.
 */
#include "orders/received_court_lines.h"

#include <algorithm>
#include <set>

#include "store/booking_charges.h"
#include "store/labels.h"
#include "store/list_loaders.h"
#include "store/order_totals.h"
#include "sync/lenient_json.h"

namespace kv {

using nlohmann::json;

namespace {

using Wide = __int128;

// A non-object item is never live. A productId that is absent or null counts as no product; any
// other value, even an empty string, makes the item a product line rather than a court line.
bool is_live_court_line(const json& item) {
  if (!item.is_object()) return false;
  auto product = item.find("productId");
  return json_get_string_or_empty(item, "destination") == "QUADRA" &&
         json_get_string_or_empty(item, "kitchenStatus") != "CANCELADO" &&
         (product == item.end() || product->is_null());
}

// The id is whatever payment_channel_of reads from the notes and method. A payment from which it
// reads none can neither be matched by a refund nor removed by one.
std::optional<std::string> mercado_pago_id(const json& payment) {
  return payment_channel_of(json_get_string_or_empty(payment, "notes"),
                            json_get_string_or_empty(payment, "method"))
      .payment_id;
}

// The payments that stand: received (amount above 0) and not refunded by a
// refund that carries their Mercado Pago payment id.
std::vector<json> standing_payments(const std::vector<json>& payments) {
  // First pass: collect the ids carried by refunds (negative amounts). A zero amount is neither a
  // refund nor a received payment, so both passes skip it.
  std::set<std::string> refunded;
  for (const json& payment : payments) {
    if (!payment.is_object() || json_get_i64_or_zero(payment, "amountCents") >= 0) continue;
    if (auto id = mercado_pago_id(payment)) refunded.insert(std::move(*id));
  }
  std::vector<json> standing;
  for (const json& payment : payments) {
    // Second pass keeps received payments whose id is absent or not refunded. For example, +5000
    // and -5000 both carrying id A leave nothing standing for A, while a +3000 without an id
    // always stands.
    if (!payment.is_object() || json_get_i64_or_zero(payment, "amountCents") <= 0) continue;
    auto id = mercado_pago_id(payment);
    if (id && refunded.count(*id)) continue;
    standing.push_back(payment);
  }
  return standing;
}

// Calls `each` with every entry of the payments' paid items.
template <class Each>
void for_each_item_paid(const std::vector<json>& payments, Each&& each) {
  for (const json& payment : payments) {
    if (!payment.is_object()) continue;
    auto items = payment.find("itemsPaid");
    if (items == payment.end() || !items->is_array()) continue;
    for (const json& entry : *items)
      if (entry.is_object()) each(entry);
  }
}

// What the payments' paid items are worth: quantity x unitPriceCents.
Wide named_value(const std::vector<json>& payments) {
  // Entries missing a quantity or price count 0. The product is taken in 128 bits, so no pair of
  // 64-bit factors can overflow; for example, 2 × 6000 plus 1 × 3000 gives 15000.
  Wide value = 0;
  for_each_item_paid(payments, [&](const json& entry) {
    value += Wide{json_get_i64_or_zero(entry, "quantity")} * json_get_i64_or_zero(entry, "unitPriceCents");
  });
  return value;
}

// The net is taken over every payment object, not just the standing ones, so a refund whose id
// matches no payment still lowers it. For example, 10000 received and -4000 refunded give 6000.
Wide net_received(const std::vector<json>& payments) {
  Wide net = 0;
  for (const json& payment : payments)
    if (payment.is_object()) net += json_get_i64_or_zero(payment, "amountCents");
  return net;
}

}  // namespace

// Units are summed per item id across all entries, so one item named with 1 unit in one payment
// and 2 in another counts 3; a repeated id within one payment adds up the same way.
std::map<std::string, Wide> units_named_by(const std::vector<json>& payments) {
  std::map<std::string, Wide> named;
  for_each_item_paid(payments, [&](const json& entry) {
    auto id = entry.find("itemId");
    auto quantity = entry.find("quantity");
    if (id == entry.end() || !id->is_string() || quantity == entry.end()) return;
    if (auto units = json_exact_i64(*quantity)) named[id->get<std::string>()] += *units;
  });
  return named;
}

ReceivedCourtLines received_court_lines(const std::vector<json>& items, const std::vector<json>& payments) {
  ReceivedCourtLines received;
  const OrderTotals totals = order_totals(items, payments);
  // A live total of 0 is never covered, whatever was paid.
  received.total_covered = totals.total_cents > 0 && totals.paid_cents >= totals.total_cents;

  const std::vector<json> standing = standing_payments(payments);
  // This is one verdict for the whole order. If standing payments name 12000 but a refund without
  // a matching id brings the net to 7000, no line is received by naming.
  const bool named_covered = net_received(payments) >= named_value(standing);
  const auto named = units_named_by(standing);
  for (const json& item : items) {
    if (!is_live_court_line(item)) continue;
    std::string id = json_get_string_or_empty(item, "id");
    // When the total is covered, every live court line is received without looking at quantities.
    // Otherwise a line needs an exact quantity of at least 1 and at least that many named units: a
    // 2-hour line with only 1 unit named is not received.
    if (!received.total_covered) {
      auto quantity = json_get_exact_i64(item, "quantity");
      auto units = named.find(id);
      if (!named_covered || !quantity || *quantity < 1 || units == named.end() || units->second < *quantity)
        continue;
    }
    received.lines.push_back(std::move(id));
  }
  return received;
}

Status settle_received_bookings(sql::Connection& conn, const std::string& order_id, const std::vector<json>& items,
                                const std::vector<json>& payments, const std::string& now) {
  // The closing payment must already be in `payments` so total coverage can see it;
  // register_payment appends it before calling here.
  const ReceivedCourtLines received = received_court_lines(items, payments);
  if (received.total_covered) {
    KV_TRY(settle_bookings_charged_by(conn, order_id, now));
    return {};
  }
  KV_TRY(settle_bookings_charged_by_lines(conn, received.lines, now));
  return {};
}

Result<bool> charges_booking_paid_elsewhere(sql::Connection& conn, const std::string& order_id) {
  // A store query comes first: when no live line charges a paid booking, the items and payments
  // are never loaded.
  KV_ASSIGN(std::vector<std::string> charging, live_lines_charging_paid_bookings(conn, order_id));
  if (charging.empty()) return false;
  KV_ASSIGN(std::vector<json> items, list_order_items(conn, order_id));
  KV_ASSIGN(std::vector<json> payments, list_order_payments(conn, order_id));
  const ReceivedCourtLines received = received_court_lines(items, payments);
  // The answer is true as soon as one charging line is missing from the received list. A line the
  // comanda has itself received is its own payment and does not block.
  return std::any_of(charging.begin(), charging.end(), [&](const std::string& line) {
    return std::find(received.lines.begin(), received.lines.end(), line) == received.lines.end();
  });
}

}  // namespace kv
