// What a comanda costs, what has been paid and what is still open.
//
// Computed from the JSON records of its items and payments (as the list
// loaders give them): cancelled items are left out, refunds are payments with
// a negative amount, and the remaining amount is never below 0.
#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

namespace kv {

// Adds without overflowing: a sum past the 64-bit range stays at the bound.
int64_t saturating_add(int64_t a, int64_t b);

struct OrderTotals {
  int64_t total_cents = 0;
  int64_t paid_cents = 0;
  int64_t remaining_cents = 0;
};

// Sum of the items' integer totalCents, items whose kitchenStatus is
// "CANCELADO" left out; a member that is not an integer adds 0.
int64_t sum_active_item_totals(const std::vector<nlohmann::json>& items);
// Signed sum of the payments' integer amountCents.
int64_t sum_payment_amounts(const std::vector<nlohmann::json>& payments);

OrderTotals order_totals(const std::vector<nlohmann::json>& items,
                         const std::vector<nlohmann::json>& payments);
// {"paidCents", "remainingCents", "totalCents"}.
nlohmann::json order_totals_json(const std::vector<nlohmann::json>& items,
                                 const std::vector<nlohmann::json>& payments);

}  // namespace kv
