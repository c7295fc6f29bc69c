// GET /api/finance: periods of São Paulo days (across the old summer-time
// changes too), movements and their order, open items, shifts and aggregates.
#include <limits>

#include "backoffice/report_period.h"
#include "backoffice_fixture.h"
#include "finance_report_reference.h"
#include "store/fixed_clock.h"

namespace kv::test {
namespace {

using nlohmann::json;

// The single error text every rejected period gets, whatever the cause, as PeriodRules checks case
// by case.
constexpr const char* kBadPeriod = "Selecione um período válido de até 366 dias.";

// Each test starts after the base setup with the business rows cleared, and knows the arena's
// first court by sort order, whose name is what booking movements and open bookings show as their
// description.
class FinanceReportTest : public BackofficeApiTest {
 protected:
  void SetUp() override {
    BackofficeApiTest::SetUp();
    // After a fatal failure in the base setup the queries below would run on an incomplete
    // fixture, so they are skipped.
    if (HasFatalFailure()) return;
    clear_business_rows();
    // With several courts the lowest sort_order wins; add_booking puts every booking on this
    // court.
    court = text("SELECT id FROM courts WHERE arena_id = ?1 ORDER BY sort_order LIMIT 1", {arena});
    court_name = text("SELECT name FROM courts WHERE id = ?1", {court});
  }
  // The query is appended as is, so it must be empty or start with "?". A non-200 answer is only a
  // non-fatal expectation, and the body is returned anyway so the test can go on.
  json report(const std::string& query) {
    auto r = call("GET", "/api/finance" + query);
    EXPECT_EQ(r.status, 200) << query << " " << r.text;
    return r.body;
  }
  // Writes the row straight into bookings, bypassing the API. Phone, start hour 18 and two hours
  // are fixed, paid becomes 1 or 0, and created_at also fills updated_at through the repeated ?12.
  // A non-empty order_id ties the booking to a comanda, and an empty code or customer is stored as
  // given.
  std::string add_booking(const std::string& date, int64_t price, bool paid, const std::string& method = "PRESENCIAL",
                          const std::string& code = "KV-ABC234", const std::string& customer = "Bia",
                          const std::string& status = "CONFIRMADO",
                          const std::optional<std::string>& order_id = std::nullopt,
                          const std::string& created_at = "2024-05-01T12:00:00.000Z") {
    std::string id = new_uuid();
    exec("INSERT INTO bookings(id, reservation_code, arena_id, court_id, customer_name, customer_phone, date, "
         "start_hour, duration_hours, price_cents, status, payment_method, paid, order_id, created_at, updated_at) "
         "VALUES (?1, ?2, ?3, ?4, ?5, '86 9999', ?6, 18, 2, ?7, ?8, ?9, ?10, ?11, ?12, ?12)",
         {id, code, arena, court, customer, date, price, status, method, paid ? 1 : 0, order_id, created_at});
    return id;
  }
  // A voided entry gets voided_at equal to its created_at, otherwise SQL NULL. The description is
  // always 'Entrada manual'.
  void add_entry(const std::string& date, const std::string& kind, int64_t cents, const std::string& method,
                 const std::string& created_at, bool voided = false) {
    exec("INSERT INTO financial_entries(id, arena_id, date, kind, description, amount_cents, method, voided_at, "
         "created_at) VALUES (?1, ?2, ?3, ?4, 'Entrada manual', ?5, ?6, ?7, ?8)",
         {new_uuid(), arena, date, kind, cents, method, voided ? sql::Param(created_at) : sql::Param(), created_at});
  }
  // The report of the period built step by step, as JSON text.
  std::string reference(const std::string& start, const std::string& end) {
    // Builds the expected report inside a read on the same database, for the same start and end
    // the route receives.
    auto built = db.read([&](sql::Connection& c) { return reference_finance_report(c, make_report_period(start, end)); });
    EXPECT_TRUE(built.ok()) << built.error().message;
    // An error yields an empty string, so the caller's comparison fails instead of dereferencing a
    // failed result.
    return built ? built->dump() : std::string();
  }
  // Keeps the rows' order, so comparing these lists checks ordering as well as membership.
  std::vector<std::string> ids(const json& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r["id"]);
    return out;
  }

  std::string court, court_name;
};

// The clock sits at 15:00 of 2024-05-31 in São Paulo (UTC-3), which makes the default period
// 2024-05-25 to 2024-05-31. The limit counts days inclusively: 2023-01-01 to 2024-01-01 is 365 + 1
// = 366 days and passes, one more day fails, and all of leap 2024 is exactly 366.
TEST_F(FinanceReportTest, PeriodRules) {
  kv::testing::FixedClock clock("2024-05-31T18:00:00.000Z");
  struct Case {
    std::string query;
    bool valid;
  } cases[] = {
      {"", true},
      {"?start=2024-05-31&end=2024-05-31", true},
      {"?start=2024-01-01&end=2024-12-31", true},
      {"?start=2023-01-01&end=2024-01-01", true},
      {"?start=2023-01-01&end=2024-01-02", false},
      {"?start=2024-02-30", false},
      {"?start=2024-2-01", false},
      {"?start=2024-02-01%20", false},
      {"?start=", false},
      {"?start=2024-05-31&end=2024-05-30", false},
      {"?end=2024-05-24", false},  // before the default start
      {"?end=2024-05-25", true},
  };
  // Each invalid query must answer 400 with the exact kBadPeriod text, so no cause gets its own
  // message.
  for (const auto& c : cases) {
    auto r = call("GET", "/api/finance" + c.query);
    if (c.valid) {
      EXPECT_EQ(r.status, 200) << c.query << " " << r.text;
    } else {
      EXPECT_EQ(r.status, 400) << c.query;
      EXPECT_EQ(r.body["error"], kBadPeriod) << c.query;
    }
  }
  // The default period is the last seven local days.
  const std::string order = add_order("FECHADA", "2024-05-25T03:00:00.000Z", "2024-05-25T04:00:00.000Z");
  // One millisecond before the default period opens at local midnight of the 25th.
  add_payment(order, 100, "PIX", "2024-05-25T02:59:59.999Z");  // 2024-05-24 local: outside
  add_payment(order, 200, "PIX", "2024-05-25T03:00:00.000Z");  // 2024-05-25 00:00 local: inside
  const json r = report("");
  // Only the payment at the period's first instant is reported, dated by its local day.
  ASSERT_EQ(r["movements"].size(), 1u);
  EXPECT_EQ(r["movements"][0]["amountCents"], 200);
  EXPECT_EQ(r["movements"][0]["date"], "2024-05-25");
}

// Local 23:00 to 23:59 of the 16th happened twice, first in UTC-2 and then in UTC-3, and both
// passes belong to the 16th. The payments below sit just outside and just inside each edge of the
// day.
TEST_F(FinanceReportTest, DaysFollowTheOldSummerTimeChanges) {
  // 2019-02-16 lasted 25 hours in São Paulo: 02:00Z (UTC-2) to 03:00Z next day (UTC-3).
  const std::string order = add_order("FECHADA", "2019-02-16T12:00:00.000Z", "2019-02-17T02:40:00.000Z");
  add_item(order, "Chopp", 1, 500, "BAR");
  add_payment(order, 101, "PIX", "2019-02-16T01:59:00.000Z");  // 2019-02-15 23:59 (UTC-2)
  add_payment(order, 102, "PIX", "2019-02-16T02:00:00.000Z");  // 00:00 of the 16th
  add_payment(order, 103, "PIX", "2019-02-17T02:30:00.000Z");  // the repeated 23:30 of the 16th
  add_payment(order, 104, "PIX", "2019-02-17T03:00:00.000Z");  // 00:00 of the 17th
  // Opened and closed at 23:50 and 23:55 local, inside the repeated hour, so this shift belongs to
  // the 16th.
  const std::string shift = add_register("FECHADO", "2019-02-17T02:50:00.000Z", "2019-02-17T02:55:00.000Z");
  json r = report("?start=2019-02-16&end=2019-02-16");
  std::vector<int64_t> amounts;
  for (const auto& m : r["movements"]) {
    amounts.push_back(m["amountCents"]);
    EXPECT_EQ(m["date"], "2019-02-16");
  }
  // Newest first: 103 (02:30Z on the 17th) comes before 102 (02:00Z on the 16th). 101 and 104 fall
  // on the neighbouring days.
  EXPECT_EQ(amounts, (std::vector<int64_t>{103, 102}));
  EXPECT_EQ(ids(r["registers"]), std::vector<std::string>{shift});
  // The one Chopp, 1 × 500, counts because the comanda's closing time falls in the day.
  EXPECT_EQ(r["salesByArea"][0]["revenueCents"], 500);  // the comanda closed at 23:40 local of the 16th

  // 2018-11-04 lasted 23 hours: midnight was skipped, the day ran from 03:00Z to 02:00Z.
  const std::string spring = add_order("FECHADA", "2018-11-04T12:00:00.000Z", "2018-11-04T13:00:00.000Z");
  add_payment(spring, 201, "PIX", "2018-11-04T02:59:00.000Z");  // 2018-11-03 23:59 (UTC-3)
  add_payment(spring, 202, "PIX", "2018-11-04T03:00:00.000Z");  // 01:00 of the 4th (UTC-2)
  add_payment(spring, 203, "PIX", "2018-11-05T01:59:00.000Z");  // 23:59 of the 4th
  add_payment(spring, 204, "PIX", "2018-11-05T02:00:00.000Z");  // 00:00 of the 5th
  r = report("?start=2018-11-04&end=2018-11-04");
  amounts.clear();
  for (const auto& m : r["movements"]) amounts.push_back(m["amountCents"]);
  // 203 at 23:59 UTC-2 and 202 at 01:00 are the only payments inside, newest first.
  EXPECT_EQ(amounts, (std::vector<int64_t>{203, 202}));
  // Across three days the dates come out descending and are local ones: 204 on the 5th, 203 and
  // 202 on the 4th, and 201 on the 3rd.
  r = report("?start=2018-11-03&end=2018-11-05");
  std::vector<std::string> dates;
  for (const auto& m : r["movements"]) dates.push_back(m["date"]);
  EXPECT_EQ(dates, (std::vector<std::string>{"2018-11-05", "2018-11-04", "2018-11-04", "2018-11-03"}));
}

TEST_F(FinanceReportTest, MovementsFromComandasBookingsAndEntries) {
  const std::string table = text("SELECT id FROM tables_map WHERE arena_id = ?1 ORDER BY number LIMIT 1", {arena});
  const std::string label = text("SELECT label FROM tables_map WHERE id = ?1", {table});
  const std::string bare = add_order("FECHADA", "2024-05-10T12:00:00.000Z", "2024-05-10T13:00:00.000Z");
  const int64_t bare_code = number("SELECT code FROM orders WHERE id = ?1", {bare});
  add_item(bare, "Chopp", 2, 500, "BAR");
  // A line waiting for approval still puts its area among the payment's areas, but adds no revenue
  // in salesByArea.
  add_item(bare, "Porção", 1, 2000, "COZINHA", "AGUARDANDO_APROVACAO");
  // A cancelled line leaves QUADRA out of the payment's areas.
  add_item(bare, "Cancelado", 1, 900, "QUADRA", "CANCELADO");
  const std::string p1 = add_payment(bare, 1000, "PIX", "2024-05-10T12:30:00.000Z");
  const std::string tabled = add_order("FECHADA", "2024-05-10T12:00:00.000Z", "2024-05-10T13:00:00.000Z", table);
  // The note naming a Mercado Pago payment makes this an MP_CHECKOUT movement with mpPaymentId
  // 777, and the payer name becomes its reference.
  const std::string p2 =
      add_payment(tabled, 3000, "DEBITO", "2024-05-10T14:00:00.000Z", "Mercado Pago #777", "Carla");
  // Empty code and customer make the detail's reservationCode null and the reference empty.
  // Because it was created in April, it sorts last among movements of the same date.
  const std::string paid = add_booking("2024-05-10", 8000, true, "PIX_ONLINE", "", "", "CONFIRMADO", std::nullopt,
                                       "2024-04-01T12:00:00.000Z");
  const std::string unpaid = add_booking("2024-05-11", 9000, false);
  // Paid but tied to the comanda bare, so it is neither a movement nor QUADRA revenue.
  add_booking("2024-05-10", 7000, true, "PRESENCIAL", "KV-X", "Linked", "CONFIRMADO", bare);
  add_booking("2024-05-10", 6000, true, "PRESENCIAL", "KV-Y", "Gone", "CANCELADO");
  add_booking("2024-06-10", 6000, true);  // outside the period
  add_entry("2024-05-10", "DESPESA", 1200, "PIX", "2024-05-10T20:00:00.000Z");
  add_entry("2024-05-10", "RECEITA", 500, "DINHEIRO", "2024-05-10T19:00:00.000Z", true);  // voided

  const json r = report("?start=2024-05-01&end=2024-05-31");
  const json& m = r["movements"];
  // The four movements are the expense entry, both payments and the paid booking without a
  // comanda. The unpaid, cancelled, June and comanda-linked bookings and the voided entry are left
  // out.
  ASSERT_EQ(m.size(), 4u) << m.dump(2);
  // Same date: the later createdAt first; the booking was created long before.
  EXPECT_EQ(m[0]["source"], "MANUAL");
  EXPECT_EQ(m[0]["kind"], "DESPESA");
  EXPECT_EQ(m[0]["reference"], "");
  EXPECT_EQ(m[1]["id"], p2);
  // With a table, the table's label is the description instead of the comanda code.
  EXPECT_EQ(m[1]["description"], label);
  EXPECT_EQ(m[1]["reference"], "Carla");
  EXPECT_EQ(m[1]["paymentChannel"], "MP_CHECKOUT");
  EXPECT_EQ(m[1]["mpPaymentId"], "777");
  EXPECT_EQ(m[2]["id"], p1);
  EXPECT_EQ(m[2]["description"], "Comanda #" + std::to_string(bare_code));
  EXPECT_EQ(m[2]["reference"], "Comanda #" + std::to_string(bare_code));
  EXPECT_EQ(m[2]["areas"], (json{"BAR", "COZINHA"}));
  EXPECT_EQ(m[2]["itemsCount"], 3);
  EXPECT_EQ(m[2]["orderCode"], bare_code);
  EXPECT_EQ(m[3]["id"], paid);
  EXPECT_EQ(m[3]["source"], "RESERVA");
  EXPECT_EQ(m[3]["description"], court_name);
  EXPECT_EQ(m[3]["reference"], "");
  EXPECT_EQ(m[3]["paymentChannel"], "MP_PIX_QR");
  EXPECT_EQ(m[3]["bookingDetail"]["reservationCode"], nullptr);
  EXPECT_EQ(m[3]["bookingDetail"]["startHour"], 18);

  // Only the unpaid confirmed booking in the period is open, at 9000 cents. Its reference joins
  // code and customer with " · ".
  EXPECT_EQ(r["openBookings"]["count"], 1);
  EXPECT_EQ(r["openBookings"]["cents"], 9000);
  EXPECT_EQ(r["openBookings"]["items"][0],
            (json{{"id", unpaid}, {"date", "2024-05-11"}, {"description", court_name}, {"reference", "KV-ABC234 · Bia"},
                  {"amountCents", 9000}}));

  // Breakdown: expenses never count; PIX_ONLINE bookings join the Mercado Pago PIX group.
  json keys = json::array();
  // Expected rows: 8000 from the PIX_ONLINE booking, 3000 from p2 and 1000 from p1. The 1200
  // expense and the voided 500 are absent.
  for (const auto& row : r["paymentBreakdown"]) keys.push_back({row["key"], row["cents"], row["channel"]});
  EXPECT_EQ(keys, (json{{"PIX_MP", 8000, "MP_PIX_QR"}, {"MP_CHECKOUT", 3000, "MP_CHECKOUT"},
                        {"PIX_MANUAL", 1000, "MANUAL"}}));
  // Only the paid booking without comanda reaches QUADRA; waiting items count nowhere.
  EXPECT_EQ(r["salesByArea"][0], (json{{"area", "QUADRA"}, {"label", "Quadras"}, {"revenueCents", 8000},
                                       {"itemsCount", 1}}));
  EXPECT_EQ(r["salesByArea"][1]["area"], "BAR");
  EXPECT_EQ(r["salesByArea"][1]["revenueCents"], 1000);
  // The waiting Porção's 2000 cents appear nowhere, leaving the remaining area at 0.
  EXPECT_EQ(r["salesByArea"][2]["revenueCents"], 0);
}

TEST_F(FinanceReportTest, OpenComandasAndShiftsOfThePeriod) {
  const std::string table = text("SELECT id FROM tables_map WHERE arena_id = ?1 ORDER BY number LIMIT 1", {arena});
  const std::string label = text("SELECT label FROM tables_map WHERE id = ?1", {table});
  // Owes 5 × 1000 − 1000 = 4000 cents. Its table label becomes the description, and its customer
  // name follows the code in the reference.
  const std::string owing = add_order("ABERTA", "2024-05-10T12:00:00.000Z", std::nullopt, table, "Dudu");
  const int64_t code = number("SELECT code FROM orders WHERE id = ?1", {owing});
  add_item(owing, "Chopp", 5, 1000, "BAR");
  add_payment(owing, 1000, "PIX", "2024-05-10T12:10:00.000Z");
  // Its one payment covers its 1000 cents, so it owes nothing and is not listed.
  const std::string settled = add_order("ABERTA", "2024-05-09T12:00:00.000Z");
  add_item(settled, "Chopp", 1, 1000, "BAR");
  add_payment(settled, 1000, "PIX", "2024-05-09T12:10:00.000Z");
  // Still owing, but opened in April, outside the period, so it is left out.
  const std::string before = add_order("ABERTA", "2024-04-09T12:00:00.000Z");
  add_item(before, "Chopp", 1, 1000, "BAR");

  const std::string inside = add_register("FECHADO", "2024-05-02T12:00:00.000Z", "2024-05-02T22:00:00.000Z");
  // Opened before the period but closed at 09:00 local on 2024-05-01, so it is listed.
  const std::string closes_inside = add_register("FECHADO", "2024-04-30T12:00:00.000Z", "2024-05-01T12:00:00.000Z");
  // Opened before the period and closed after it, so it is not listed.
  add_register("FECHADO", "2024-04-30T12:00:00.000Z", "2024-06-01T12:00:00.000Z");  // spans the period
  // Opened in April and never closed, so it is not listed.
  add_register("ABERTO", "2024-04-20T12:00:00.000Z");
  const std::string open_inside = add_register("ABERTO", "2024-05-20T12:00:00.000Z");

  const json r = report("?start=2024-05-01&end=2024-05-31");
  EXPECT_EQ(r["openOrders"],
            (json{{"count", 1},
                  {"cents", 4000},
                  {"items", json::array({{{"id", owing}, {"date", "2024-05-10"}, {"description", label},
                                          {"reference", "Comanda #" + std::to_string(code) + " · Dudu"},
                                          {"amountCents", 4000}}})}}));
  // The order is newest opening first: 20 May, 2 May, 30 April.
  EXPECT_EQ(ids(r["registers"]), (std::vector<std::string>{open_inside, inside, closes_inside}));
  // A shift still open has a null closing time and a null closing amount.
  EXPECT_EQ(r["registers"][0]["closedAt"], nullptr);
  EXPECT_EQ(r["registers"][0]["closingCents"], nullptr);
  EXPECT_EQ(r["registers"][1]["closingCents"], 2000);
}

TEST_F(FinanceReportTest, ClosedItemAggregates) {
  const std::string product = text("SELECT id FROM products WHERE arena_id = ?1 LIMIT 1", {arena});
  const std::string order = add_order("FECHADA", "2024-05-10T12:00:00.000Z", "2024-05-10T13:00:00.000Z");
  // 3 × 500 at a unit cost of 250 and no product gives 1500 of revenue and 750 of cost in BAR.
  add_item(order, "Chopp", 3, 500, "BAR", "ENTREGUE", "2024-05-10T12:00:00.000Z", std::nullopt, 250);
  // Same name and area, with a product but no cost. Its 1500 go to unknownCostCents and its
  // quantity 3 to unknownCostItems.
  add_item(order, "Chopp", 3, 500, "BAR", "ENTREGUE", "2024-05-10T12:00:00.000Z", std::nullopt, std::nullopt, product);
  // COZINHA_RETIRADA is reported under COZINHA, here as 700 of unknown cost.
  add_item(order, "Chopp", 1, 700, "COZINHA_RETIRADA", "ENTREGUE", "2024-05-10T12:00:00.000Z", std::nullopt,
           std::nullopt, product);
  add_item(order, "Avulso", 1, 100, "BALCAO");  // no product, no cost: no summary
  // It counts in grossSales (8000 revenue, 1000 cost), yet grossSalesByArea has no QUADRA key.
  add_item(order, "Quadra", 1, 8000, "QUADRA", "ENTREGUE", "2024-05-10T12:00:00.000Z", std::nullopt, 1000);
  // Nine product-less BAR lines of 10 to 18 cents. They get no gross-sales summary but fill the
  // product ranking.
  for (int i = 0; i < 9; ++i) add_item(order, "Extra " + std::to_string(i), 1, 10 + i, "BAR");
  const std::string still_open = add_order("ABERTA", "2024-05-10T12:00:00.000Z");
  // Lines of a comanda that is still open count in no aggregate.
  add_item(still_open, "Chopp", 10, 500, "BAR");

  const json r = report("?start=2024-05-01&end=2024-05-31");
  // revenueCents and costCents take only lines with a known cost. The unknownCost fields sum the
  // lines that have a product but no cost: 1500 + 700 over quantities 3 + 1.
  EXPECT_EQ(r["grossSales"], (json{{"revenueCents", 1500 + 8000}, {"costCents", 750 + 1000},
                                   {"unknownCostCents", 1500 + 700}, {"unknownCostItems", 4}}));
  EXPECT_EQ(r["grossSalesByArea"]["BAR"],
            (json{{"revenueCents", 1500}, {"costCents", 750}, {"unknownCostCents", 1500}, {"unknownCostItems", 3}}));
  EXPECT_EQ(r["grossSalesByArea"]["COZINHA"],
            (json{{"revenueCents", 0}, {"costCents", 0}, {"unknownCostCents", 700}, {"unknownCostItems", 1}}));
  EXPECT_FALSE(r["grossSalesByArea"].contains("QUADRA"));
  const json top = r["topProducts"];
  // The ranking stops at 8 entries and goes by revenue: Quadra 8000, the BAR Chopp lines merged to
  // qty 6 and 3000, the COZINHA Chopp 700, Avulso 100, then Extra 8, 7, 6 and 5.
  ASSERT_EQ(top.size(), 8u);
  EXPECT_EQ(top[0], (json{{"name", "Quadra"}, {"area", "QUADRA"}, {"qty", 1}, {"revenueCents", 8000}}));
  EXPECT_EQ(top[1], (json{{"name", "Chopp"}, {"area", "BAR"}, {"qty", 6}, {"revenueCents", 3000}}));
  EXPECT_EQ(top[2], (json{{"name", "Chopp"}, {"area", "COZINHA"}, {"qty", 1}, {"revenueCents", 700}}));
  EXPECT_EQ(top[3]["name"], "Avulso");
  EXPECT_EQ(top[7]["name"], "Extra 5");
  EXPECT_EQ(r["salesByArea"][0]["area"], "QUADRA");
  // BALCAO folds into BAR here: 3000 of Chopp, 100 of Avulso and the extras' 10 + … + 18 = 126,
  // over 6 + 1 + 9 units.
  EXPECT_EQ(r["salesByArea"][1], (json{{"area", "BAR"}, {"label", "Bar & Bebidas"},
                                       {"revenueCents", 3000 + 100 + 10 * 9 + 36}, {"itemsCount", 6 + 1 + 9}}));
}

TEST_F(FinanceReportTest, SumsPastTheIntegerRangeStayAtTheBound) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Anyone may record entries of any size; two of the largest must not wrap.
  add_entry("2024-05-10", "RECEITA", kMax, "DINHEIRO", "2024-05-10T12:00:00.000Z");
  add_entry("2024-05-10", "RECEITA", kMax, "DINHEIRO", "2024-05-10T13:00:00.000Z");
  // Two paid kMax bookings must give QUADRA revenue of kMax, and the two unpaid ones an open total
  // of kMax.
  add_booking("2024-05-10", kMax, true);
  add_booking("2024-05-11", kMax, true);
  add_booking("2024-05-12", kMax, false);
  add_booking("2024-05-13", kMax, false);
  const std::string order = add_order("FECHADA", "2024-05-10T12:00:00.000Z", "2024-05-10T13:00:00.000Z");
  // Quantity 2^40 at a unit cost of 2^40 makes 2^80 cents of cost, far past the int64 range of
  // about 9.2 × 10^18, so costCents must stop at kMax.
  add_item(order, "Chopp", int64_t{1} << 40, 1, "BAR", "ENTREGUE", "2024-05-10T12:00:00.000Z", std::nullopt,
           int64_t{1} << 40);

  const json r = report("?start=2024-05-01&end=2024-05-31");
  // The two kMax entries fill the first breakdown row, which stays at the bound instead of
  // wrapping.
  EXPECT_EQ(r["paymentBreakdown"][0]["cents"], kMax);
  EXPECT_EQ(r["openBookings"]["cents"], kMax);
  EXPECT_EQ(r["grossSales"]["costCents"], kMax);
  EXPECT_EQ(r["salesByArea"][0], (json{{"area", "QUADRA"}, {"label", "Quadras"}, {"revenueCents", kMax},
                                       {"itemsCount", 2}}));
}

// The route's text must equal, byte for byte, the report built by reference_finance_report over
// the same rows, for three periods.
TEST_F(FinanceReportTest, TheAnswerIsTheReportReadStepByStep) {
  const std::string table = text("SELECT id FROM tables_map WHERE arena_id = ?1 ORDER BY number LIMIT 1", {arena});
  const std::string product = text("SELECT id FROM products WHERE arena_id = ?1 LIMIT 1", {arena});
  // Texts that need escaping, texts beyond ASCII, lines cancelled, waiting and
  // of unexpected types, a line list out of insertion order, ties everywhere.
  const std::string closed = add_order("FECHADA", "2024-05-10T12:00:00.000Z", "2024-05-10T13:00:00.000Z", table);
  add_item(closed, "Caipirinha \"da casa\"", 2, 1500, "BAR", "ENTREGUE", "2024-05-10T12:20:00.000Z");
  // The area is written in lowercase with spaces, and the status is other than ENTREGUE, to show
  // that both builds treat them alike.
  add_item(closed, "Porção de fritas\tgrande", 1, 3000, " cozinha ", "PRONTO", "2024-05-10T12:10:00.000Z",
           std::nullopt, 900, product);
  add_item(closed, "Açaí 🍹 c\\ granola\n", 1, 3000, "COZINHA_RETIRADA", "ENTREGUE", "2024-05-10T12:10:00.000Z");
  add_item(closed, "Quadra 1", 1, 3000, "QUADRA", "AGUARDANDO_APROVACAO", "2024-05-10T12:05:00.000Z");
  add_item(closed, "Cancelado", 4, 100, "QUADRA", "CANCELADO", "2024-05-10T12:00:00.000Z");
  add_item(closed, "Controle \x01", 1, 3000, "BALCAO", "ENTREGUE", "2024-05-10T12:30:00.000Z");
  // Puts text where a numeric quantity is expected, writing it straight into the table.
  exec("UPDATE order_items SET quantity = 'duas' WHERE description = 'Controle \x01'");
  // Ten lines of equal price and area, so any ordering must break the ties the same way in both
  // builds.
  for (int i = 0; i < 10; ++i) add_item(closed, "Empate " + std::to_string(i), 1, 3000, "BAR");
  add_payment(closed, 4000, "CREDITO", "2024-05-10T12:59:00.000Z", "Mercado Pago #9001", "Zé \"Bigode\"");
  // Two payments of equal amount at the same instant, another tie.
  add_payment(closed, 4000, "PIX", "2024-05-10T12:59:00.000Z");
  // Paid in the period, closed after it; paid in the period, still open.
  const std::string late = add_order("FECHADA", "2024-05-31T22:00:00.000Z", "2024-06-01T05:00:00.000Z");
  add_item(late, "Chopp", 3, 900, "BAR", "ENTREGUE", "2024-05-31T22:10:00.000Z");
  add_payment(late, 1000, "DINHEIRO", "2024-06-01T01:00:00.000Z", "", "Ana\\Paula");
  // Still open and partly paid online: 300 of 2 × 400.
  const std::string open = add_order("ABERTA", "2024-05-20T22:00:00.000Z", std::nullopt, std::nullopt, "Léo");
  add_item(open, "Água", 2, 400, "BAR", "PENDENTE", "2024-05-20T22:05:00.000Z");
  add_payment(open, 300, "PIX_ONLINE", "2024-05-20T22:30:00.000Z");
  // Bookings and entries on the same instant as a payment.
  add_booking("2024-05-20", 5000, true, "CARTAO_ONLINE", "KV-\"Q\"", "Bia \\ Lu", "CONFIRMADO", std::nullopt,
              "2024-05-20T22:30:00.000Z");
  add_booking("2024-05-21", 5000, false, "PIX", "", "Çá");
  add_entry("2024-05-20", "RECEITA", 300, "OUTRO", "2024-05-20T22:30:00.000Z");
  add_entry("2024-05-20", "DESPESA", 700, "PIX", "2024-05-20T22:30:00.000Z");
  add_register("FECHADO", "2024-05-10T11:00:00.000Z", "2024-05-10T23:00:00.000Z");
  add_register("ABERTO", "2024-05-20T11:00:00.000Z");

  // All of May, the single day of the closed comanda, and a span that crosses into June.
  for (const auto& [start, end] : std::vector<std::pair<std::string, std::string>>{
           {"2024-05-01", "2024-05-31"}, {"2024-05-10", "2024-05-10"}, {"2024-05-20", "2024-06-02"}}) {
    auto r = call("GET", "/api/finance?start=" + start + "&end=" + end);
    ASSERT_EQ(r.status, 200) << r.text;
    const std::string expected = reference(start, end);
    // Checking the sizes first gives a short message when the bodies differ in length. The full
    // comparison then prints the first_difference output.
    EXPECT_EQ(r.text.size(), expected.size()) << start;
    EXPECT_TRUE(r.text == expected) << start << " " << first_difference(r.text, expected);
  }
}

// Nothing is dated in this week, yet every section must still be present, with empty arrays and
// zero totals.
TEST_F(FinanceReportTest, AQuietPeriodAnswersEmptyListsAndZeros) {
  const json r = report("?start=2020-01-01&end=2020-01-07");
  for (const char* member : {"movements", "registers", "paymentBreakdown", "topProducts"})
    EXPECT_EQ(r[member], json::array()) << member;
  const json zeros{{"revenueCents", 0}, {"costCents", 0}, {"unknownCostCents", 0}, {"unknownCostItems", 0}};
  EXPECT_EQ(r["grossSales"], zeros);
  // grossSalesByArea keeps its BAR and COZINHA keys even when empty, and salesByArea keeps three
  // rows with BAR first.
  EXPECT_EQ(r["grossSalesByArea"], (json{{"BAR", zeros}, {"COZINHA", zeros}}));
  EXPECT_EQ(r["openOrders"], (json{{"count", 0}, {"cents", 0}, {"items", json::array()}}));
  EXPECT_EQ(r["openBookings"], (json{{"count", 0}, {"cents", 0}, {"items", json::array()}}));
  ASSERT_EQ(r["salesByArea"].size(), 3u);
  EXPECT_EQ(r["salesByArea"][0], (json{{"area", "BAR"}, {"label", "Bar & Bebidas"}, {"revenueCents", 0},
                                       {"itemsCount", 0}}));
}

}  // namespace
}  // namespace kv::test
