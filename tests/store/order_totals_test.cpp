/*
 * Checks order_totals and its helpers. Items marked CANCELADO are left out, payments are summed
 * with their signs, and the remaining amount never drops below zero. Non-integer totals and
 * non-object entries add nothing, and sums saturate at the int64 limit.
 */
#include "store/order_totals.h"

#include <gtest/gtest.h>

#include <limits>

namespace kv {
namespace {

using nlohmann::json;

// Items default to ENTREGUE, and passing nullptr leaves out the kitchenStatus key entirely.
json item(json total, const char* status = "ENTREGUE") {
  json j{{"totalCents", std::move(total)}};
  if (status) j["kitchenStatus"] = status;
  return j;
}
json pay(int64_t amount) { return json{{"amountCents", amount}}; }

TEST(OrderTotalsTest, Table) {
  struct Case {
    const char* name;
    std::vector<json> items;
    std::vector<json> payments;
    int64_t total, paid, remaining;
  };
  // Worked: a refund gives paid 5000-2000=3000 and remaining 2000. Overpaying 6000 on 5000 clamps
  // remaining to 0. A refund of -500 with no payment leaves paid at -500 and remaining at
  // 1000+500=1500.
  const std::vector<Case> cases = {
      {"empty", {}, {}, 0, 0, 0},
      {"cancelled left out", {item(3000), item(2000, "CANCELADO")}, {pay(3000)}, 3000, 3000, 0},
      {"refund lowers paid", {item(5000)}, {pay(5000), pay(-2000)}, 5000, 3000, 2000},
      {"overpaid never below 0", {item(5000)}, {pay(6000)}, 5000, 6000, 0},
      {"float and string add nothing", {item(12.5), item("1250"), item(100)}, {}, 100, 0, 100},
      {"no kitchen status counts", {item(700, nullptr)}, {}, 700, 0, 700},
      {"waiting approval counts", {item(400, "AGUARDANDO_APROVACAO")}, {}, 400, 0, 400},
      {"non-objects add nothing", {json(5), json::array({1}), item(10)}, {json("x"), pay(4)}, 10, 4, 6},
      {"refund above paid", {item(1000)}, {pay(-500)}, 1000, -500, 1500},
  };
  for (const auto& tc : cases) {
    OrderTotals t = order_totals(tc.items, tc.payments);
    EXPECT_EQ(t.total_cents, tc.total) << tc.name;
    EXPECT_EQ(t.paid_cents, tc.paid) << tc.name;
    EXPECT_EQ(t.remaining_cents, tc.remaining) << tc.name;
    // The standalone sums must agree with the total and paid fields of order_totals.
    EXPECT_EQ(sum_active_item_totals(tc.items), tc.total) << tc.name;
    EXPECT_EQ(sum_payment_amounts(tc.payments), tc.paid) << tc.name;
  }
}

TEST(OrderTotalsTest, JsonShapeAndLargeValues) {
  EXPECT_EQ(order_totals_json({item(3000)}, {pay(1000)}).dump(),
            R"({"paidCents":1000,"remainingCents":2000,"totalCents":3000})");
  // An unsigned value beyond the signed range adds nothing; a huge sum saturates.
  json huge = json::parse(R"({"totalCents": 18446744073709551615})");
  EXPECT_EQ(sum_active_item_totals({huge}), 0);
  const int64_t max = std::numeric_limits<int64_t>::max();
  // max+max would overflow, so the sum saturates at max.
  EXPECT_EQ(sum_active_item_totals({item(max), item(max)}), max);
  // Remaining is max-(-5), which would also overflow, so it saturates at max as well.
  EXPECT_EQ(order_totals({item(max)}, {pay(-5)}).remaining_cents, max);
}

}  // namespace
}  // namespace kv
