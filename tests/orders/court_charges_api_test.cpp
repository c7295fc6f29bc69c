// A court booking followed through two comandas: the line that charges it,
// its cancel, the booking moving to the other comanda, and which comanda's
// closing settles it.
#include <string>

#include "order_api_fixture.h"

namespace kv::test {
namespace {

using nlohmann::json;

class CourtChargesApi : public OrderApiTest {
 protected:
  void SetUp() override {
    OrderApiTest::SetUp();
    booking = "court-hour";
    exec("INSERT INTO bookings(id, arena_id, court_id, customer_name, date, start_hour, duration_hours, price_cents, "
         "status, created_at, updated_at) VALUES (?1, ?2, (SELECT id FROM courts WHERE name = 'Quadra Areia 03 "
         "(Coberta)'), 'Grupo', '2030-01-01', 20, 1, 9500, 'CONFIRMADO', '2030-01-01T00:00:00.000Z', "
         "'2030-01-01T00:00:00.000Z')",
         {booking, arena_id()});
    first = open_comanda(71);
    second = open_comanda(72);
  }

  // An open comanda holding one bar line of 1000.
  std::string open_comanda(int code) {
    const std::string id = "comanda-" + std::to_string(code);
    exec("INSERT INTO orders(id, arena_id, code, customer_name, status, opened_at, updated_at) VALUES "
         "(?1, ?2, ?3, 'Grupo', 'ABERTA', '2030-01-01T00:00:00.000Z', '2030-01-01T00:00:00.000Z')",
         {id, arena_id(), code});
    exec("INSERT INTO order_items(id, order_id, description, quantity, unit_price_cents, total_cents, destination, "
         "kitchen_status, created_at, updated_at) VALUES (?1, ?2, 'Cerveja', 1, 1000, 1000, 'BAR', 'ENTREGUE', "
         "'2030-01-01T00:00:00.000Z', '2030-01-01T00:00:00.000Z')",
         {id + "-bar", id});
    return id;
  }
  ApiReply charge(const std::string& comanda) {
    return call("POST", "/api/orders/" + comanda + "/items", {{"bookingId", booking}});
  }
  ApiReply pay_all(const std::string& comanda, int64_t amount) {
    return call("POST", "/api/orders/" + comanda + "/payments", {{"amountCents", amount}});
  }
  std::string booking_state() { return text("SELECT status || '/' || paid FROM bookings WHERE id = ?1", {booking}); }

  std::string booking, first, second;
};

// The group moves the court to another tab: the first comanda's court line
// is cancelled, the booking is charged on the second, and paying the first
// comanda's bar line closes it without settling the court hour; the second
// comanda's closing does.
TEST_F(CourtChargesApi, ACancelledCourtLineLetsTheBookingMoveAndTheFirstClosingLeavesItUnpaid) {
  auto charged = charge(first);
  ASSERT_EQ(charged.status, 201) << charged.text;
  const std::string first_line = charged.body["item"]["id"];
  auto cancelled = call("PATCH", "/api/kitchen", {{"itemId", first_line}, {"kitchenStatus", "CANCELADO"}});
  ASSERT_EQ(cancelled.status, 200) << cancelled.text;

  auto moved = charge(second);
  ASSERT_EQ(moved.status, 201) << moved.text;
  const std::string second_line = moved.body["item"]["id"];
  EXPECT_EQ(text("SELECT order_id FROM bookings WHERE id = ?1", {booking}), second);
  EXPECT_EQ(text("SELECT booking_id FROM order_items WHERE id = ?1", {second_line}), booking);

  auto first_paid = pay_all(first, 1000);
  ASSERT_EQ(first_paid.status, 201) << first_paid.text;
  EXPECT_EQ(first_paid.body["closed"], true);
  EXPECT_EQ(booking_state(), "CONFIRMADO/0");

  auto second_paid = pay_all(second, 1000 + 9500);
  ASSERT_EQ(second_paid.status, 201) << second_paid.text;
  EXPECT_EQ(second_paid.body["closed"], true);
  EXPECT_EQ(booking_state(), "CONCLUIDO/1");
}

// A comanda that merely holds the booking's link, without a live court line
// of it, does not settle it when it closes.
TEST_F(CourtChargesApi, ClosingSettlesOnlyTheBookingsItsLiveLinesCharge) {
  struct Case {
    std::string label;
    std::string line_status;  // of the booking's court line on the comanda; empty: none
    std::string settled;
  };
  const Case cases[] = {
      {"live_line", "ENTREGUE", "CONCLUIDO/1"},
      {"cancelled_line", "CANCELADO", "CONFIRMADO/0"},
      {"link_without_a_line", "", "CONFIRMADO/0"},
  };
  int code = 80;
  for (const Case& c : cases) {
    exec("UPDATE bookings SET status = 'CONFIRMADO', paid = 0 WHERE id = ?1", {booking});
    const std::string comanda = open_comanda(++code);
    exec("UPDATE bookings SET order_id = ?1 WHERE id = ?2", {comanda, booking});
    int64_t owed = 1000;
    if (!c.line_status.empty()) {
      exec("INSERT INTO order_items(id, order_id, description, quantity, unit_price_cents, total_cents, "
           "destination, source, kitchen_status, created_at, updated_at, booking_id) VALUES (?1, ?2, 'Quadra', 1, "
           "9500, 9500, 'QUADRA', 'AGENDA', ?3, '2030-01-01T00:00:00.000Z', '2030-01-01T00:00:00.000Z', ?4)",
           {comanda + "-court", comanda, c.line_status, booking});
      if (c.line_status != "CANCELADO") owed += 9500;
    }
    auto paid = pay_all(comanda, owed);
    ASSERT_EQ(paid.status, 201) << c.label << " " << paid.text;
    EXPECT_EQ(paid.body["closed"], true) << c.label;
    EXPECT_EQ(booking_state(), c.settled) << c.label;
  }
}

}  // namespace
}  // namespace kv::test
