/*
 * Adds up a comanda's item totals and payments from their JSON records with saturating 64-bit
 * sums, then derives the amount still open, clamped at 0.
 */
#include "store/order_totals.h"

#include <limits>

namespace kv {

using nlohmann::json;

namespace {

// The member as a signed 64-bit integer; 0 when missing, not an integer
// (a floating-point number or a string counts as nothing) or out of range.
int64_t integer_member(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end()) return 0;
  // nlohmann counts unsigned numbers as integers too, so unsigned values are handled apart and
  // kept only when they fit int64_t; 2^63 gives 0.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<int64_t>();
  if (it->is_number_unsigned()) {
    const auto v = it->get<uint64_t>();
    if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(v);
  }
  return 0;
}

}  // namespace

int64_t saturating_add(int64_t a, int64_t b) {
  int64_t out;
  // Overflow needs both operands of one sign, so b's sign tells which bound was passed.
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return out;
}

int64_t sum_active_item_totals(const std::vector<json>& items) {
  int64_t sum = 0;
  for (const json& item : items) {
    if (!item.is_object()) continue;
    auto status = item.find("kitchenStatus");
    if (status != item.end() && status->is_string() && status->get_ref<const std::string&>() == "CANCELADO")
      continue;
    sum = saturating_add(sum, integer_member(item, "totalCents"));
  }
  return sum;
}

int64_t sum_payment_amounts(const std::vector<json>& payments) {
  int64_t sum = 0;
  for (const json& payment : payments) {
    if (!payment.is_object()) continue;
    sum = saturating_add(sum, integer_member(payment, "amountCents"));
  }
  return sum;
}

OrderTotals order_totals(const std::vector<json>& items, const std::vector<json>& payments) {
  OrderTotals t;
  t.total_cents = sum_active_item_totals(items);
  t.paid_cents = sum_payment_amounts(payments);
  int64_t remaining = 0;
  // Subtracting can overflow only when the signs differ: large refunds (paid negative) saturate to
  // the maximum, and an overpaid, very negative total gives 0.
  if (__builtin_sub_overflow(t.total_cents, t.paid_cents, &remaining))
    remaining = t.paid_cents < 0 ? std::numeric_limits<int64_t>::max() : 0;
  // Overpayment is not owed back here: a total of 1000 with 1500 paid gives -500, which is kept as
  // 0.
  t.remaining_cents = remaining > 0 ? remaining : 0;
  return t;
}

json order_totals_json(const std::vector<json>& items, const std::vector<json>& payments) {
  const OrderTotals t = order_totals(items, payments);
  return json{{"totalCents", t.total_cents}, {"paidCents", t.paid_cents}, {"remainingCents", t.remaining_cents}};
}

}  // namespace kv
