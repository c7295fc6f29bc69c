// GET /api/cashier on a fixed clock: São Paulo day bounds, the shift, the
// method breakdown, sales by area and the open balance.
#include <limits>

#include "backoffice_fixture.h"
#include "store/fixed_clock.h"

namespace kv::test {
namespace {

using nlohmann::json;

// 2024-05-31 15:00 in São Paulo (UTC-3): the day runs from 03:00Z to 03:00Z.
constexpr const char* kNow = "2024-05-31T18:00:00.000Z";

// Each test starts with the business rows cleared, so the only activity is what the test adds.
class CashierSummaryTest : public BackofficeApiTest {
 protected:
  void SetUp() override {
    BackofficeApiTest::SetUp();
    if (HasFatalFailure()) return;
    clear_business_rows();
  }
  // Checks for 200 with EXPECT, so a failed call still hands its body to the later checks.
  json summary() {
    auto r = call("GET", "/api/cashier");
    EXPECT_EQ(r.status, 200) << r.text;
    return r.body;
  }
  // Returns the first row whose key matches, or null when none does.
  json row_of(const json& rows, const std::string& key) {
    for (const auto& row : rows)
      if (row["key"] == key) return row;
    return nullptr;
  }
};

// With no shift and no activity the register is null and every total is zero. byMethod still lists
// all four methods, and the list members are empty arrays.
TEST_F(CashierSummaryTest, AnArenaWithoutActivityAnswersZeros) {
  kv::testing::FixedClock clock(kNow);
  const json s = summary();
  EXPECT_EQ(s["register"], nullptr);
  for (const char* member : {"receivedTodayCents", "openBalanceCents", "openOrdersCount", "closedOrdersTodayCount",
                             "shiftCashCents", "shiftReceivedCents"})
    EXPECT_EQ(s[member], 0) << member;
  EXPECT_EQ(s["byMethod"], (json{{"PIX", 0}, {"DINHEIRO", 0}, {"CREDITO", 0}, {"DEBITO", 0}}));
  for (const char* member : {"byMethodDetail", "shiftByMethodDetail", "salesByAreaToday", "payments"})
    EXPECT_EQ(s[member], json::array()) << member;
}

// Today runs from 03:00Z on the 31st up to, but not including, 03:00Z on 1 June, so the 02:30Z
// payment belongs to yesterday and the 03:00Z one to tomorrow. The shown register is the shift
// still ABERTO since the 30th, not the older closed one.
TEST_F(CashierSummaryTest, TodayFollowsTheSaoPauloDayAndTheShiftCrossesMidnight) {
  kv::testing::FixedClock clock(kNow);
  add_register("FECHADO", "2024-05-29T12:00:00.000Z", "2024-05-29T23:00:00.000Z");
  const std::string shift = add_register("ABERTO", "2024-05-30T22:00:00.000Z");  // yesterday 19:00 local
  const std::string table = text("SELECT id FROM tables_map WHERE arena_id = ?1 ORDER BY number LIMIT 1", {arena});
  const std::string order = add_order("FECHADA", "2024-05-30T22:30:00.000Z", "2024-05-31T12:00:00.000Z", table, "Léo");
  add_item(order, "Chopp", 2, 1000, "BAR");
  add_item(order, "Porção", 1, 3000, "COZINHA_RETIRADA");
  add_item(order, "Cancelado", 1, 9999, "QUADRA", "CANCELADO");
  add_payment(order, 2000, "DINHEIRO", "2024-05-31T02:30:00.000Z");  // yesterday 23:30 local: shift only
  add_payment(order, 1500, "PIX", "2024-05-31T03:10:00.000Z");       // today 00:10 local
  add_payment(order, 4000, "CREDITO", "2024-05-31T15:00:00.000Z", "Pago via Mercado Pago #123456");
  add_payment(order, 800, "PIX", "2024-05-31T16:00:00.000Z", "mercado PAGO #99");
  // The refund enters every sum as a negative amount.
  add_payment(order, -500, "PIX", "2024-05-31T17:00:00.000Z", "estorno");
  add_payment(order, 300, "DINHEIRO", "2024-05-31T17:30:00.000Z");
  add_payment(order, 999, "PIX", "2024-06-01T03:00:00.000Z");  // tomorrow

  const json s = summary();
  EXPECT_EQ(s["register"]["id"], shift);
  EXPECT_EQ(s["register"]["arenaId"], arena);
  // Today's five payments sum to 1500 + 4000 + 800 − 500 + 300 = 6100; the 2000 and the 999 fall
  // outside the day.
  EXPECT_EQ(s["receivedTodayCents"], 1500 + 4000 + 800 - 500 + 300);
  EXPECT_EQ(s["byMethod"], (json{{"PIX", 1500 + 800 - 500}, {"DINHEIRO", 300}, {"CREDITO", 4000}, {"DEBITO", 0}}));
  // Pix without a Mercado Pago note is manual, so 1500 and −500 give 1000 over 2 payments. The
  // 800, whose note says mercado PAGO in mixed case, goes to PIX_MP.
  EXPECT_EQ(row_of(s["byMethodDetail"], "PIX_MANUAL"),
            (json{{"key", "PIX_MANUAL"}, {"label", "Pix · Manual"}, {"method", "PIX"}, {"channel", "MANUAL"},
                  {"cents", 1000}, {"count", 2}}));
  // The CREDITO note naming Mercado Pago puts its 4000 under MP_CHECKOUT.
  EXPECT_EQ(row_of(s["byMethodDetail"], "MP_CHECKOUT")["label"], "Cartão · Mercado Pago");
  EXPECT_EQ(row_of(s["byMethodDetail"], "PIX_MP")["channel"], "MP_PIX_QR");
  EXPECT_EQ(row_of(s["byMethodDetail"], "DINHEIRO")["label"], "Dinheiro");
  EXPECT_EQ(s["byMethodDetail"][0]["key"], "MP_CHECKOUT");  // largest cents first

  // The open shift has no upper bound. Every payment since 22:00Z on the 30th counts, including
  // the 2000 from before today and the 999 dated after the clock, giving 9099; the cash part is
  // 2000 + 300.
  EXPECT_EQ(s["shiftReceivedCents"], 2000 + 1500 + 4000 + 800 - 500 + 300 + 999);
  EXPECT_EQ(s["shiftCashCents"], 2300);
  // The comanda closed at 12:00Z today, so it counts once.
  EXPECT_EQ(s["closedOrdersTodayCount"], 1);

  // The comanda's items count once, not once per payment.
  EXPECT_EQ(s["salesByAreaToday"],
            (json::array({{{"area", "BAR"}, {"label", "Bar & Bebidas"}, {"revenueCents", 2000}, {"itemsCount", 2}},
                          {{"area", "COZINHA"}, {"label", "Cozinha & Petiscos"}, {"revenueCents", 3000},
                           {"itemsCount", 1}}})));
  // In the sales check above, COZINHA_RETIRADA counts as COZINHA, the cancelled QUADRA line is
  // dropped, and BAR comes before COZINHA though it sold less, so that list is not ranked by
  // revenue. Only today's five payments are listed here, newest first.
  ASSERT_EQ(s["payments"].size(), 5u);
  const json newest = s["payments"][0];
  EXPECT_EQ(newest["amountCents"], 300);
  // Each payment row carries its comanda's areas and item quantities without cancelled lines: 2
  // Chopp + 1 Porção = 3.
  EXPECT_EQ(newest["areas"], (json{"BAR", "COZINHA"}));
  EXPECT_EQ(newest["itemsCount"], 3);
  EXPECT_EQ(newest["order"]["customerName"], "Léo");
  EXPECT_TRUE(newest["order"]["table"]["label"].is_string());
  // Index 3 is the 4000 payment; its id is the digits after '#' in the note.
  const json mp = s["payments"][3];
  EXPECT_EQ(mp["paymentChannel"], "MP_CHECKOUT");
  EXPECT_EQ(mp["mpPaymentId"], "123456");
}

// With no open shift, today's closed shift is shown. Shift totals stay zero even though payments
// fall inside its 11:00–13:00Z window.
TEST_F(CashierSummaryTest, ClosedShiftsAndOpenBalance) {
  kv::testing::FixedClock clock(kNow);
  const std::string closed = add_register("FECHADO", "2024-05-31T11:00:00.000Z", "2024-05-31T13:00:00.000Z");
  add_register("FECHADO", "2024-05-30T11:00:00.000Z", "2024-05-30T13:00:00.000Z");
  const std::string first = add_order("ABERTA", "2024-05-31T12:00:00.000Z");
  add_item(first, "Quadra", 1, 5000, "QUADRA");
  add_payment(first, 1000, "DINHEIRO", "2024-05-31T12:30:00.000Z");
  const std::string second = add_order("ABERTA", "2024-05-31T12:00:00.000Z");
  add_item(second, "Chopp", 3, 1000, "BAR");
  const std::string cancelled = add_order("ABERTA", "2024-05-31T12:00:00.000Z");
  add_item(cancelled, "Chopp", 1, 1000, "BAR", "CANCELADO");
  add_payment(cancelled, 200, "PIX", "2024-05-31T12:40:00.000Z");

  const json s = summary();
  EXPECT_EQ(s["register"]["id"], closed);
  EXPECT_EQ(s["register"]["closingCents"], 2000);
  EXPECT_EQ(s["shiftReceivedCents"], 0);
  EXPECT_EQ(s["shiftByMethodDetail"], json::array());
  // All three ABERTA comandas count, including the one whose only item is cancelled.
  EXPECT_EQ(s["openOrdersCount"], 3);
  // The balances are 5000 − 1000 = 4000 and 3000. The cancelled comanda's 200 overpayment, a
  // balance of −200, does not lower the sum.
  EXPECT_EQ(s["openBalanceCents"], 4000 + 3000);
  // Only the comanda paid today contributes; the unpaid second comanda's three Chopps add no BAR
  // row.
  EXPECT_EQ(s["salesByAreaToday"],
            (json::array({{{"area", "QUADRA"}, {"label", "Quadras"}, {"revenueCents", 5000}, {"itemsCount", 1}}})));
  // The newest payment is the 200 Pix at 12:40Z. Its comanda's only line is cancelled, so it has
  // no areas and no items.
  const json cancelled_row = s["payments"][0];
  EXPECT_EQ(cancelled_row["areas"], json::array());
  EXPECT_EQ(cancelled_row["itemsCount"], 0);
}

// Two kMax payments and two kMax open balances each stop at the int64 maximum instead of wrapping.
TEST_F(CashierSummaryTest, SumsPastTheIntegerRangeStayAtTheBound) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  kv::testing::FixedClock clock(kNow);
  add_register("ABERTO", "2024-05-31T11:00:00.000Z");
  // Each ABERTA comanda owes kMax unpaid, and each FECHADA one is paid kMax in cash, inside both
  // today and the open shift.
  for (const char* status : {"ABERTA", "ABERTA", "FECHADA", "FECHADA"}) {
    const std::string order = add_order(status, "2024-05-31T12:00:00.000Z");
    add_item(order, "Quadra", 1, kMax, "QUADRA");
    if (std::string(status) == "FECHADA") add_payment(order, kMax, "DINHEIRO", "2024-05-31T12:30:00.000Z");
  }

  const json s = summary();
  for (const char* member : {"receivedTodayCents", "shiftCashCents", "shiftReceivedCents", "openBalanceCents"})
    EXPECT_EQ(s[member], kMax) << member;
  EXPECT_EQ(s["byMethod"]["DINHEIRO"], kMax);
  EXPECT_EQ(s["byMethodDetail"][0]["cents"], kMax);
  EXPECT_EQ(s["shiftByMethodDetail"][0]["cents"], kMax);
  EXPECT_EQ(s["salesByAreaToday"][0]["revenueCents"], kMax);
}

}  // namespace
}  // namespace kv::test
