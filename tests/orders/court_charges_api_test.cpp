// A court booking followed through two comandas: the line that charges it,
// its cancel, the booking moving to the other comanda, which comanda's
// closing settles it, the money taken for it, and what a sync cycle brings
// back of it.
#include <cstdio>
#include <string>
#include <utility>

#include "order_api_fixture.h"
#include "sync/sync_cycle.h"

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
  std::string booking_state() { return booking_state_of(booking); }
  std::string booking_state_of(const std::string& id) {
    return text("SELECT status || '/' || paid FROM bookings WHERE id = ?1", {id});
  }

  // A booking of the covered court, on its own hour, linked to nothing.
  std::string add_booking(const std::string& id, int hour) {
    exec("INSERT INTO bookings(id, arena_id, court_id, customer_name, date, start_hour, duration_hours, "
         "price_cents, status, created_at, updated_at) SELECT ?1, arena_id, court_id, 'Grupo', date, ?2, 1, "
         "price_cents, 'CONFIRMADO', created_at, updated_at FROM bookings WHERE id = ?3",
         {id, hour, booking});
    return id;
  }

  // A booking of its own, on an hour of its own, charged on a new comanda:
  // the comanda and its court line. Sets `booking`.
  std::pair<std::string, std::string> charge_new_comanda(const std::string& label, int& code) {
    booking = add_booking(label, 6 + code % 10);
    const std::string comanda = open_comanda(++code);
    auto charged = charge(comanda);
    EXPECT_EQ(charged.status, 201) << charged.text;
    return {comanda, charged.status == 201 ? charged.body["item"]["id"].get<std::string>() : std::string()};
  }

  // A refund of the comanda as a pull writes it: a negative payment.
  void pull_refund(const std::string& id, const std::string& comanda, int64_t amount, const std::string& notes) {
    exec("INSERT INTO payments(id, order_id, amount_cents, method, notes, created_at) VALUES "
         "(?1, ?2, ?3, 'PIX', ?4, '2030-01-02T00:00:00.000Z')",
         {id, comanda, amount, notes});
  }

  // The store as the remote service would send it back: the arena, every
  // comanda with its lines and payments, every booking; a line never says
  // which booking it charges.
  json mirror_snapshot() {
    const std::string arena = arena_id();
    json snapshot{{"arena", rows("SELECT json_object('id', id, 'name', name, 'slug', slug, 'city', city, 'address', "
                                 "address, 'phone', phone, 'pixKey', pix_key, 'openHour', open_hour, 'closeHour', "
                                 "close_hour, 'createdAt', created_at, 'updatedAt', updated_at) FROM arenas "
                                 "WHERE id = ?1",
                                 {arena})
                              .at(0)}};
    json orders = rows("SELECT json_object('id', id, 'arenaId', arena_id, 'code', code, 'tableId', table_id, "
                       "'customerName', customer_name, 'customerPhone', customer_phone, 'status', status, 'notes', "
                       "notes, 'openedAt', opened_at, 'closedAt', closed_at, 'updatedAt', updated_at) FROM orders "
                       "WHERE arena_id = ?1",
                       {arena});
    for (json& order : orders) {
      const std::string id = order["id"];
      order["items"] = rows(
          "SELECT json_object('id', id, 'orderId', order_id, 'productId', product_id, 'description', description, "
          "'quantity', quantity, 'unitPriceCents', unit_price_cents, 'unitCostCents', unit_cost_cents, 'totalCents', "
          "total_cents, 'destination', destination, 'source', source, 'kitchenStatus', kitchen_status, 'orderedBy', "
          "ordered_by, 'notes', notes, 'staffUserId', staff_user_id, 'createdAt', created_at, 'updatedAt', "
          "updated_at, 'cancelledBy', cancelled_by) FROM order_items WHERE order_id = ?1",
          {id});
      order["payments"] = rows(
          "SELECT json_object('id', id, 'orderId', order_id, 'amountCents', amount_cents, 'method', method, "
          "'payerName', payer_name, 'notes', notes, 'staffUserId', staff_user_id, 'createdAt', created_at, "
          "'itemsPaid', json(items_paid)) FROM payments WHERE order_id = ?1",
          {id});
    }
    snapshot["orders"] = orders;
    snapshot["bookings"] = rows(
        "SELECT json_object('id', id, 'reservationCode', reservation_code, 'arenaId', arena_id, 'courtId', court_id, "
        "'customerId', customer_id, 'customerName', customer_name, 'customerPhone', customer_phone, 'date', date, "
        "'startHour', start_hour, 'startMinute', start_minute, 'durationHours', duration_hours, 'durationMinutes', "
        "duration_minutes, 'priceCents', price_cents, 'type', type, 'status', status, 'paymentMethod', "
        "payment_method, 'paid', json(CASE WHEN paid != 0 THEN 'true' ELSE 'false' END), 'orderId', order_id, "
        "'notes', notes, 'students', json(students_json), 'createdAt', created_at, 'updatedAt', updated_at) "
        "FROM bookings WHERE arena_id = ?1",
        {arena});
    return snapshot;
  }

  // One sync cycle: the remote takes every queued change and answers the
  // snapshot.
  void sync_with(const json& snapshot) {
    json applied = json::array();
    for (const json& op : rows("SELECT json_quote(op_id) FROM sync_outbox")) applied.push_back(op);
    remote.on("GET", "/api/health", FakeReply::json(200, {{"status", "ok"}}));
    remote.on("POST", "/api/sync/push", FakeReply::json(200, {{"appliedIds", applied}}));
    remote.on("GET", "/api/sync", FakeReply::json(200, snapshot));
    auto cycle = run_sync_cycle(*sync);
    ASSERT_TRUE(cycle.ok()) << cycle.error().message;
    ASSERT_EQ(integer("SELECT COUNT(*) FROM sync_outbox"), 0);
  }

  // Column 0 of every row, each a JSON text.
  json rows(const std::string& sql, const std::vector<sql::Param>& params = {}) {
    json out = json::array();
    auto r = db.with([&](sql::Connection& c) -> Result<std::vector<std::string>> {
      return c.query_map<std::string>(sql, params, [](const sql::Row& row) { return row.get<std::string>(0); });
    });
    EXPECT_TRUE(r.ok()) << sql << ": " << (r.ok() ? "" : r.error().message);
    if (r.ok())
      for (const std::string& text : *r) out.push_back(json::parse(text));
    return out;
  }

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

// The money taken for a court hour stays with the comanda that charges it:
// closing the comanda by hand settles the hour once it is received (named in
// full by a payment, or the whole comanda paid); a comanda holding money is
// not cancelled, nor a line whose cancel would leave money beyond what the
// comanda charges. A refusal writes nothing.
TEST_F(CourtChargesApi, TheMoneyForACourtHourStaysWithTheComandaThatChargesIt) {
  struct Case {
    std::string label;
    int64_t paid;           // a payment taken first; 0: none
    bool names_the_line;    // the payment selects the court line
    bool keeps_open;        // closeIfPaid false
    std::string then;       // "FECHADA" or "CANCELADA" on the comanda, "line" to cancel the court line
    int status;
    std::string error;
    std::string booking_after;
    int add_elsewhere;      // the booking added to another open comanda afterwards
  };
  const Case cases[] = {
      {"paid_in_full_then_closed", 10500, false, true, "FECHADA", 200, "", "CONCLUIDO/1", 409},
      {"line_paid_then_closed", 9500, true, false, "FECHADA", 200, "", "CONCLUIDO/1", 409},
      {"line_paid_then_cancelled", 9500, true, false, "CANCELADA", 409,
       "Comanda com pagamentos: estorne antes de cancelar.", "CONFIRMADO/0", 409},
      {"amount_paid_then_line_cancelled", 9500, false, false, "line", 409,
       "Pagamentos acima do total: estorne antes de cancelar o item.", "CONFIRMADO/0", 409},
      {"unpaid_closed", 0, false, false, "FECHADA", 200, "", "CONFIRMADO/0", 201},
      {"bar_paid_closed", 1000, false, false, "FECHADA", 200, "", "CONFIRMADO/0", 201},
  };
  int code = 90;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto [comanda, line] = charge_new_comanda(c.label, code);
    ASSERT_FALSE(line.empty());
    if (c.paid > 0) {
      json payment{{"amountCents", c.paid}};
      if (c.names_the_line) payment["items"] = json::array({{{"itemId", line}, {"quantity", 1}}});
      if (c.keeps_open) payment["closeIfPaid"] = false;
      auto paid = call("POST", "/api/orders/" + comanda + "/payments", payment);
      ASSERT_EQ(paid.status, 201) << paid.text;
      ASSERT_EQ(paid.body["closed"], false);
    }

    const int64_t outbox_before = integer("SELECT COUNT(*) FROM sync_outbox");
    auto done = c.then == "line"
                    ? call("PATCH", "/api/kitchen", {{"itemId", line}, {"kitchenStatus", "CANCELADO"}})
                    : call("PATCH", "/api/orders/" + comanda, {{"status", c.then}});
    EXPECT_EQ(done.status, c.status) << done.text;
    if (!c.error.empty()) {
      EXPECT_EQ(done.body, json({{"error", c.error}}));
      EXPECT_EQ(integer("SELECT COUNT(*) FROM sync_outbox"), outbox_before);
      EXPECT_EQ(text("SELECT status FROM orders WHERE id = ?1", {comanda}), "ABERTA");
      EXPECT_EQ(text("SELECT kitchen_status FROM order_items WHERE id = ?1", {line}), "ENTREGUE");
    }
    EXPECT_EQ(booking_state(), c.booking_after);
    EXPECT_EQ(charge(open_comanda(++code)).status, c.add_elsewhere);
  }
}

// Cancelling is refused for the money a comanda holds whatever its status,
// after the role check; a comanda whose payments were refunded is cancelled.
TEST_F(CourtChargesApi, ACancelOfAComandaHoldingMoneyComesAfterTheRoleCheck) {
  exec("INSERT INTO payments(id, order_id, amount_cents, method, created_at) VALUES "
       "('held', ?1, 1000, 'PIX', '2030-01-01T00:00:00.000Z')",
       {first});
  sign_in("garcom");
  auto waiter = call("PATCH", "/api/orders/" + first, {{"status", "CANCELADA"}});
  EXPECT_EQ(waiter.status, 403) << waiter.text;
  sign_in("recepcao");
  for (const char* status : {"ABERTA", "FECHADA"}) {
    exec("UPDATE orders SET status = ?1 WHERE id = ?2", {std::string(status), first});
    auto refused = call("PATCH", "/api/orders/" + first, {{"status", "CANCELADA"}});
    EXPECT_EQ(refused.status, 409) << status;
    EXPECT_EQ(refused.body, json({{"error", "Comanda com pagamentos: estorne antes de cancelar."}}));
    EXPECT_EQ(text("SELECT status FROM orders WHERE id = ?1", {first}), status);
  }
  exec("INSERT INTO payments(id, order_id, amount_cents, method, created_at) VALUES "
       "('refund', ?1, -1000, 'PIX', '2030-01-01T00:00:01.000Z')",
       {first});
  auto cancelled = call("PATCH", "/api/orders/" + first, {{"status", "CANCELADA"}});
  EXPECT_EQ(cancelled.status, 200) << cancelled.text;
  EXPECT_EQ(text("SELECT status FROM orders WHERE id = ?1", {first}), "CANCELADA");
}

// The hour is paid elsewhere (online, at another computer's desk) and a pull
// brings it so: while the comanda's court line still charges it, the
// comanda takes no payment at all; once the line is cancelled it does.
TEST_F(CourtChargesApi, APaymentIsRefusedWhileTheComandaChargesAnHourPaidElsewhere) {
  auto charged = charge(first);
  ASSERT_EQ(charged.status, 201) << charged.text;
  json snapshot = mirror_snapshot();
  for (json& b : snapshot["bookings"])
    if (b["id"] == booking) b["paid"] = true;
  sync_with(snapshot);
  ASSERT_EQ(booking_state(), "CONFIRMADO/1");

  for (int64_t amount : {int64_t{10500}, int64_t{1000}}) {
    auto refused = pay_all(first, amount);
    EXPECT_EQ(refused.status, 409) << amount;
    EXPECT_EQ(refused.body, json({{"error", "Reserva já paga: cancele o item da quadra."}}));
  }
  EXPECT_EQ(integer("SELECT COUNT(*) FROM payments WHERE order_id = ?1", {first}), 0);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM sync_outbox"), 0);

  const std::string line = charged.body["item"]["id"];
  ASSERT_EQ(call("PATCH", "/api/kitchen", {{"itemId", line}, {"kitchenStatus", "CANCELADO"}}).status, 200);
  auto paid = pay_all(first, 1000);
  EXPECT_EQ(paid.status, 201) << paid.text;
  EXPECT_EQ(paid.body["closed"], true);
}

// Closing by hand settles the hour whose line the payments name only while
// that money stands: a refund carrying the payment's Mercado Pago id takes
// it back, and one carrying none could be of any payment, so the comanda's
// money, refunds counted, must still cover all that its payments name.
TEST_F(CourtChargesApi, AnHourNamedByMoneySinceRefundedIsNotSettledByTheClosing) {
  struct Case {
    std::string label;
    bool bar_paid;             // the bar line paid too, by its own Pix (#2)
    int64_t refund;            // pulled afterwards; 0: none
    std::string refund_notes;
    std::string booking_after;
  };
  const Case cases[] = {
      {"no_refund", false, 0, "", "CONCLUIDO/1"},
      {"its_payment_refunded", false, -9500, "Mercado Pago #1", "CONFIRMADO/0"},
      {"a_refund_naming_no_payment", false, -9500, "Estorno", "CONFIRMADO/0"},
      {"the_bar_payment_refunded", true, -1000, "Mercado Pago #2", "CONCLUIDO/1"},
      {"the_bar_amount_refunded_naming_no_payment", true, -1000, "Estorno", "CONFIRMADO/0"},
  };
  int code = 120;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto [comanda, line] = charge_new_comanda(c.label, code);
    ASSERT_FALSE(line.empty());
    auto paid = call("POST", "/api/orders/" + comanda + "/payments",
                     {{"amountCents", 9500}, {"method", "PIX"}, {"notes", "Mercado Pago #1"},
                      {"items", json::array({{{"itemId", line}, {"quantity", 1}}})}});
    ASSERT_EQ(paid.status, 201) << paid.text;
    if (c.bar_paid) {
      auto bar = call("POST", "/api/orders/" + comanda + "/payments",
                      {{"amountCents", 1000}, {"method", "PIX"}, {"notes", "Mercado Pago #2"}, {"closeIfPaid", false},
                       {"items", json::array({{{"itemId", comanda + "-bar"}, {"quantity", 1}}})}});
      ASSERT_EQ(bar.status, 201) << bar.text;
    }
    if (c.refund != 0) pull_refund(c.label + "-refund", comanda, c.refund, c.refund_notes);

    auto closed = call("PATCH", "/api/orders/" + comanda, {{"status", "FECHADA"}});
    ASSERT_EQ(closed.status, 200) << closed.text;
    EXPECT_EQ(booking_state(), c.booking_after);
    EXPECT_EQ(charge(open_comanda(++code)).status, c.booking_after == "CONCLUIDO/1" ? 409 : 201);
  }
}

// The hour is paid elsewhere and a pull brings it so while the comanda's
// court line still charges it. A comanda that received that hour itself
// (its line named in full by money that stands) goes on taking payments and
// closes; one that did not takes none.
TEST_F(CourtChargesApi, AComandaThatReceivedTheHourItselfStillTakesPayments) {
  struct Case {
    std::string label;
    bool names_the_line;  // the 9500 taken first selects the court line
    int64_t refund;       // of no named payment, pulled afterwards; 0: none
    int status;           // of the payment of the bar line
  };
  const Case cases[] = {
      {"line_paid_here", true, 0, 201},
      {"hour_paid_as_an_amount", false, 0, 409},
      {"line_paid_here_then_refunded", true, -9500, 409},
  };
  int code = 140;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto [comanda, line] = charge_new_comanda(c.label, code);
    ASSERT_FALSE(line.empty());
    json hour{{"amountCents", 9500}, {"closeIfPaid", false}};
    if (c.names_the_line) hour["items"] = json::array({{{"itemId", line}, {"quantity", 1}}});
    ASSERT_EQ(call("POST", "/api/orders/" + comanda + "/payments", hour).status, 201);
    if (c.refund != 0) pull_refund(c.label + "-refund", comanda, c.refund, "Estorno");
    exec("UPDATE bookings SET paid = 1 WHERE id = ?1", {booking});

    const int64_t payments_before = integer("SELECT COUNT(*) FROM payments WHERE order_id = ?1", {comanda});
    auto bar = pay_all(comanda, 1000);
    EXPECT_EQ(bar.status, c.status) << bar.text;
    if (c.status == 201) {
      EXPECT_EQ(bar.body["closed"], true);
    } else {
      EXPECT_EQ(bar.body, json({{"error", "Reserva já paga: cancele o item da quadra."}}));
      EXPECT_EQ(integer("SELECT COUNT(*) FROM payments WHERE order_id = ?1", {comanda}), payments_before);
    }
  }
}

// A booking linked to an open comanda that no court line records (a link
// from before lines recorded their booking, whose line fitted none) is
// charged on that comanda while it is open: it is not added to a comanda
// again, and nothing is written. Once the comanda is cancelled the booking
// is free.
TEST_F(CourtChargesApi, AnOldLinkChargesTheBookingWhileItsComandaIsOpen) {
  exec("UPDATE bookings SET order_id = ?1 WHERE id = ?2", {first, booking});
  struct Refusal {
    std::string label, comanda, error;
  };
  const Refusal refusals[] = {
      {"added_to_another_comanda", second, "Reserva já lançada em outra comanda aberta."},
      {"added_to_its_own", first, "Reserva já lançada nesta comanda."},
  };
  const int64_t outbox_before = integer("SELECT COUNT(*) FROM sync_outbox");
  for (const Refusal& r : refusals) {
    auto refused = charge(r.comanda);
    EXPECT_EQ(refused.status, 409) << r.label << " " << refused.text;
    EXPECT_EQ(refused.body, json({{"error", r.error}})) << r.label;
  }
  EXPECT_EQ(integer("SELECT COUNT(*) FROM sync_outbox"), outbox_before);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM order_items WHERE booking_id = ?1", {booking}), 0);
  EXPECT_EQ(booking_state(), "CONFIRMADO/0");

  ASSERT_EQ(call("PATCH", "/api/orders/" + first, {{"status", "CANCELADA"}}).status, 200);
  EXPECT_EQ(charge(second).status, 201);
}

// The remote sends a comanda's lines without the booking they charge: a
// court line added here keeps its booking through the pull, and one added on
// another computer gets the booking linked to its comanda. Either way the
// booking is charged once and settled by that comanda's closing.
TEST_F(CourtChargesApi, ACourtLinePulledWithoutItsBookingStillChargesIt) {
  struct Case {
    std::string label;
    bool added_here;
  };
  const Case cases[] = {{"added_here_and_pulled_back", true}, {"added_elsewhere_and_pulled_new", false}};
  int code = 110;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const int hour = 6 + code % 10;
    booking = add_booking(c.label, hour);
    const std::string comanda = open_comanda(++code);
    const std::string other = open_comanda(++code);
    json snapshot;
    if (c.added_here) {
      ASSERT_EQ(charge(comanda).status, 201);
      snapshot = mirror_snapshot();
    } else {
      snapshot = mirror_snapshot();
      char hours[32];
      std::snprintf(hours, sizeof hours, " — %02d:00 às %02d:00", hour, hour + 1);
      const json line{{"id", c.label + "-line"},      {"orderId", comanda},
                      {"description", "Quadra Areia 03 (Coberta)" + std::string(hours)},
                      {"quantity", 1},                {"unitPriceCents", 9500},
                      {"totalCents", 9500},           {"destination", "QUADRA"},
                      {"source", "AGENDA"},           {"kitchenStatus", "ENTREGUE"},
                      {"createdAt", "2030-01-01T00:00:01.000Z"}, {"updatedAt", "2030-01-01T00:00:01.000Z"}};
      for (json& order : snapshot["orders"])
        if (order["id"] == comanda) order["items"].push_back(line);
      for (json& b : snapshot["bookings"])
        if (b["id"] == booking) b["orderId"] = comanda;
    }
    sync_with(snapshot);
    EXPECT_EQ(text("SELECT COUNT(*) || '/' || MIN(order_id) FROM order_items WHERE booking_id = ?1", {booking}),
              "1/" + comanda);

    auto again = charge(comanda);
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body, json({{"error", "Reserva já lançada nesta comanda."}}));
    auto elsewhere = charge(other);
    EXPECT_EQ(elsewhere.status, 409);
    EXPECT_EQ(elsewhere.body, json({{"error", "Reserva já lançada em outra comanda aberta."}}));

    auto paid = pay_all(comanda, 1000 + 9500);
    ASSERT_EQ(paid.status, 201) << paid.text;
    EXPECT_EQ(paid.body["closed"], true);
    EXPECT_EQ(booking_state(), "CONCLUIDO/1");
  }
}

}  // namespace
}  // namespace kv::test
