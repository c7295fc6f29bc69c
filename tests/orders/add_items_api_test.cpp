// Adding lines to a comanda over HTTP: products with and without stock,
// court bookings, quantities and every refusal.
#include <algorithm>
#include <chrono>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "order_api_fixture.h"
#include "store/ids.h"

namespace kv::test {
namespace {

using nlohmann::json;

// The fixture serves POST /api/orders/{id}/items. It looks up the demo comanda and two catalogue
// products by name, then calls events() once so earlier events stay out of each test's
// expectations.
class AddItemsApi : public OrderApiTest {
 protected:
  void SetUp() override {
    OrderApiTest::SetUp();
    order_id = demo_order_id();
    heineken = product_id("Heineken Long Neck 330ml");  // BAR, 1200, cost 620, stock 96, tracked
    raquete = product_id("Aluguel Raquete Beach Tennis");  // BALCAO, 2000, cost 0, untracked
    events();
  }

  ApiReply add(const json& body) { return call("POST", "/api/orders/" + order_id + "/items", body); }

  // The booking goes on the court named 'Quadra Areia 01' of the active arena, priced 8000. The
  // static counter is shared by all fixture instances, so ids stay distinct across every test in
  // the process.
  std::string add_booking(int64_t start_hour, int64_t duration, const std::string& status = "CONFIRMADO") {
    static int n = 0;
    std::string id = "booking-" + std::to_string(++n);
    exec("INSERT INTO bookings(id, arena_id, court_id, customer_name, date, start_hour, duration_hours, "
         "price_cents, status, created_at, updated_at) VALUES (?1, ?2, (SELECT id FROM courts WHERE name = "
         "'Quadra Areia 01'), 'Cliente', '2030-01-01', ?3, ?4, 8000, ?5, '2030-01-01T00:00:00.000Z', "
         "'2030-01-01T00:00:00.000Z')",
         {id, arena_id(), start_hour, duration, status});
    return id;
  }

  int64_t stock(const std::string& product) {
    return integer("SELECT stock_qty FROM products WHERE id = ?1", {product});
  }
  int64_t item_count() { return integer("SELECT COUNT(*) FROM order_items"); }

  std::string order_id, heineken, raquete;
};

// A second connection takes the write lock with BEGIN IMMEDIATE and a no-op update. The add runs
// on another thread, and the commit frees the lock.
TEST_F(AddItemsApi, AnotherProcesssWriteLockIsWaitedForNotFailedOn) {
  // Another program writing to the same file holds the write lock for a
  // second; the item (whose body reads before it writes) waits for it under
  // the store's busy timeout instead of answering "database is locked".
  auto other = sql::Connection::open(db.db_path().string());
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other->execute_batch("BEGIN IMMEDIATE; UPDATE arenas SET phone = phone;").ok());
  auto adding = std::async(std::launch::async, [this] { return add({{"productId", heineken}, {"quantity", 1}}); });
  // The pause lets the request start and block on the held lock before the commit. Without it the
  // test could pass without ever waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ASSERT_TRUE(other->execute_batch("COMMIT;").ok());
  auto reply = adding.get();
  EXPECT_EQ(reply.status, 201) << reply.text;
  EXPECT_EQ(stock(heineken), 95);
}

TEST_F(AddItemsApi, TrackedProductTakesStockWithASaleMovement) {
  // The reply must echo trimmed notes and a total of 3 × 1200 = 3600.
  auto reply = add({{"productId", heineken}, {"quantity", 3}, {"notes", "  sem copo "}});
  ASSERT_EQ(reply.status, 201) << reply.text;
  const json& item = reply.body["item"];
  const std::string item_id = item["id"];
  EXPECT_EQ(item, json({{"id", item_id},
                        {"orderId", order_id},
                        {"productId", heineken},
                        {"description", "Heineken Long Neck 330ml"},
                        {"quantity", 3},
                        {"unitPriceCents", 1200},
                        {"totalCents", 3600},
                        {"destination", "BAR"},
                        {"source", "PDV"},
                        {"kitchenStatus", "PENDENTE"},
                        {"orderedBy", ""},
                        {"notes", "sem copo"},
                        {"createdAt", item["createdAt"]},
                        {"updatedAt", item["createdAt"]}}));
  // Stock goes from 96 to 93. The line stores the product's cost of 620 at sale time and a NULL
  // staff user, since nobody signed in.
  EXPECT_EQ(stock(heineken), 93);
  EXPECT_EQ(integer("SELECT unit_cost_cents FROM order_items WHERE id = ?1", {item_id}), 620);
  EXPECT_EQ(integer("SELECT staff_user_id IS NULL FROM order_items WHERE id = ?1", {item_id}), 1);
  // The stock movement is found through its reference to the item id. It must record -3, the sale
  // reason, the comanda's code in its notes and the product.
  const std::string movement = text("SELECT id FROM stock_movements WHERE reference_id = ?1", {item_id});
  EXPECT_EQ(integer("SELECT delta FROM stock_movements WHERE id = ?1", {movement}), -3);
  EXPECT_EQ(text("SELECT reason FROM stock_movements WHERE id = ?1", {movement}), "VENDA");
  EXPECT_EQ(text("SELECT notes FROM stock_movements WHERE id = ?1", {movement}), "Comanda #1");
  EXPECT_EQ(text("SELECT product_id FROM stock_movements WHERE id = ?1", {movement}), heineken);

  // The outbox holds one create operation. Its payload is the reply's item without updatedAt, plus
  // cost, staff and movement ids.
  auto ops = outbox();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].entity + "/" + ops[0].action, "orderItem/create");
  EXPECT_EQ(ops[0].entity_id, item_id);
  json expected = item;
  expected.erase("updatedAt");
  expected["unitCostCents"] = 620;
  expected["staffUserId"] = nullptr;
  expected["stockMovementId"] = movement;
  EXPECT_EQ(ops[0].payload, expected);
  // Three events arrive in this order: the comanda, the kitchen keyed by item id, and a stock
  // update with an empty id. The wakes counter must read exactly 1.
  EXPECT_EQ(events(), (Events{{"orders", "item_added", order_id}, {"kitchen", "item_added", item_id},
                              {"stock", "updated", ""}}));
  EXPECT_EQ(wakes, 1);
}

TEST_F(AddItemsApi, QuantityIsOneByDefaultAndAtMostTenThousand) {
  struct Case {
    json quantity;
    int64_t stored;  // 0: refused
  };
  const Case cases[] = {
      {nullptr, 1}, {0, 1}, {-4, 1}, {3, 3}, {"2", 2}, {2.6, 3}, {10000, 10000},
      {10001, 0}, {1e30, 0}, {std::numeric_limits<int64_t>::max(), 0},
  };
  // Accepted lines take 1+1+1+3+2+3+10000 = 10,011 units, so stock ends at 96 - 10,011 = -9,915.
  int64_t expected_stock = stock(heineken);
  for (const Case& c : cases) {
    json body{{"productId", heineken}};
    if (!c.quantity.is_null()) body["quantity"] = c.quantity;
    auto reply = add(body);
    if (c.stored == 0) {
      EXPECT_EQ(reply.status, 400) << c.quantity;
      EXPECT_EQ(reply.body, json({{"error", "Quantidade inválida."}})) << c.quantity;
    } else {
      ASSERT_EQ(reply.status, 201) << c.quantity << reply.text;
      EXPECT_EQ(reply.body["item"]["quantity"], c.stored);
      EXPECT_EQ(reply.body["item"]["totalCents"], c.stored * 1200);
      expected_stock -= c.stored;
    }
  }
  // Stock may go below zero; refused lines took none.
  EXPECT_EQ(stock(heineken), expected_stock);
  EXPECT_LT(expected_stock, 0);
}

TEST_F(AddItemsApi, LineTotalsNeverWrap) {
  // 10^15 × 10,000 = 10^19 passes int64's 9.22 × 10^18, and the refusal names the quantity rather
  // than the amount.
  exec("UPDATE products SET price_cents = 1000000000000000 WHERE id = ?1", {heineken});
  auto refused = add({{"productId", heineken}, {"quantity", 10000}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body["error"], "Quantidade inválida.");
  // One unit fits 64 bits but not the comanda's amount bound.
  auto one = add({{"productId", heineken}});
  EXPECT_EQ(one.status, 400);
  EXPECT_EQ(one.body["error"], "Valor numérico fora do limite permitido.");
  // Neither refusal took stock, so it is still 96.
  EXPECT_EQ(stock(heineken), 96);
}

// The sum of a comanda's live lines stays within ±10^12 cents, so its total,
// what is paid and what remains never clamp.
TEST_F(AddItemsApi, ComandaSumStaysWithinTheAmountBound) {
  // kBound is 10^12 cents, and demo is what the comanda's live lines already sum to. The room left
  // for a new line is kBound - demo.
  constexpr int64_t kBound = 1'000'000'000'000;
  const int64_t demo = integer(
      "SELECT SUM(total_cents) FROM order_items WHERE order_id = ?1 AND kitchen_status != 'CANCELADO'", {order_id});
  ASSERT_GT(demo, 0);
  // A one-cent booking lets the last case show that court lines obey the same bound.
  const std::string booking = add_booking(8, 1);
  exec("UPDATE bookings SET price_cents = 1 WHERE id = ?1", {booking});
  struct Case {
    std::string label;
    int64_t price;  // the product's unit price
    json body;      // productId is set to heineken unless a bookingId is given
    long status;
  };
  // A unit at kBound - demo + 1 would make the sum kBound + 1 and is refused. At kBound - demo the
  // sum lands exactly on kBound and is accepted, which is why the one-cent unit and the one-cent
  // booking after it are both refused. The cases rely on this order.
  const Case cases[] = {
      // The largest catalogue price times 10,000 units fits 64 bits but not the bound.
      {"ten_thousand_at_the_largest_price", kBound, {{"quantity", 10000}}, 400},
      {"one_past_the_bound", kBound - demo + 1, json::object(), 400},
      {"exactly_the_bound", kBound - demo, json::object(), 201},
      {"one_cent_more", 1, json::object(), 400},
      {"a_booking_line_too", 1, {{"bookingId", booking}}, 400},
  };
  for (const Case& c : cases) {
    // Each case sets the unit price before adding. The accepted exactly_the_bound line stays on
    // the comanda for the cases after it.
    exec("UPDATE products SET price_cents = ?1 WHERE id = ?2", {c.price, heineken});
    json body = c.body;
    if (!body.contains("bookingId")) body["productId"] = heineken;
    // Clearing the outbox and events per case lets a refusal prove that it wrote nothing at all.
    clear_outbox();
    events();
    const int64_t items = item_count();
    const int64_t stock_before = stock(heineken);
    auto reply = add(body);
    EXPECT_EQ(reply.status, c.status) << c.label << " " << reply.text;
    if (c.status == 400) {
      EXPECT_EQ(reply.body, json({{"error", "Valor numérico fora do limite permitido."}})) << c.label;
      EXPECT_EQ(item_count(), items) << c.label;
      EXPECT_EQ(stock(heineken), stock_before) << c.label;
      EXPECT_TRUE(outbox().empty()) << c.label;
      EXPECT_TRUE(events().empty()) << c.label;
    }
  }
  // The refused booking is left without a link to any comanda.
  EXPECT_TRUE(text("SELECT order_id FROM bookings WHERE id = ?1", {booking}).empty());
  auto detail = call("GET", "/api/orders/" + order_id);
  ASSERT_EQ(detail.status, 200);
  // The total equals kBound exactly: demo plus the one accepted line.
  EXPECT_EQ(detail.body["order"]["totals"]["totalCents"], kBound);

  // A cancelled line no longer counts.
  exec("UPDATE order_items SET kitchen_status = 'CANCELADO' WHERE order_id = ?1 AND product_id = ?2",
       {order_id, heineken});
  // Cancelling the product's lines on this comanda removes at least the kBound - demo line from
  // the sum, so a one-cent unit fits again.
  auto after_cancel = add({{"productId", heineken}});
  EXPECT_EQ(after_cancel.status, 201) << after_cancel.text;
}

// Lines that came in from elsewhere: a total that is not an integer counts
// nothing, and totals whose sum passes 64 bits are past the bound (a
// refusal, not a failure).
TEST_F(AddItemsApi, StoredLinesPastSixtyFourBitsRefuseTheNextOne) {
  // A line is inserted straight into the table with any total, text or integer, bypassing the
  // API's own checks.
  auto stored_line = [&](const sql::Param& total) {
    exec("INSERT INTO order_items(id, order_id, description, quantity, unit_price_cents, total_cents, created_at, "
         "updated_at) VALUES (?1, ?2, 'Sincronizada', 1, 0, ?3, '2024-05-01T12:00:00.000Z', "
         "'2024-05-01T12:00:00.000Z')",
         {new_uuid(), order_id, total});
  };
  exec("UPDATE products SET price_cents = 1 WHERE id = ?1", {heineken});
  stored_line(std::string("muito"));
  auto counted_nothing = add({{"productId", heineken}});
  EXPECT_EQ(counted_nothing.status, 201) << counted_nothing.text;
  // Two totals of int64 max add up past 64 bits. The next add must answer 400 with the bound
  // message, not fail, and must add no line.
  stored_line(std::numeric_limits<int64_t>::max());
  stored_line(std::numeric_limits<int64_t>::max());
  const int64_t items = item_count();
  auto refused = add({{"productId", heineken}});
  EXPECT_EQ(refused.status, 400) << refused.text;
  EXPECT_EQ(refused.body, json({{"error", "Valor numérico fora do limite permitido."}}));
  EXPECT_EQ(item_count(), items);
}

TEST_F(AddItemsApi, LineNotesAreAtMostAThousandCharacters) {
  std::string thousand, longer;
  // The limit counts characters after trimming, not bytes. The padded 1,000-character note is kept
  // without its spaces, and one more character is refused.
  for (int i = 0; i < 1000; ++i) thousand += "ç";  // 2,000 bytes, 1,000 characters
  longer = thousand + "a";
  auto kept = add({{"productId", raquete}, {"notes", "  " + thousand + "  "}});
  ASSERT_EQ(kept.status, 201) << kept.text;
  EXPECT_EQ(kept.body["item"]["notes"], thousand);

  clear_outbox();
  events();
  const int64_t items = item_count();
  // The refused note goes with the tracked product, so stock still at 96 proves that nothing was
  // sold.
  auto refused = add({{"productId", heineken}, {"notes", longer}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, json({{"error", "Observação muito longa (máximo 1000 caracteres)."}}));
  EXPECT_EQ(item_count(), items);
  EXPECT_EQ(stock(heineken), 96);
  EXPECT_TRUE(outbox().empty());
  EXPECT_TRUE(events().empty());
}

// A court hour is charged once: a paid booking, or one whose court line
// stands live on an open comanda (another one or this one), is refused; a
// booking whose line was cancelled, or left on a comanda that was closed or
// cancelled without paying it, can be charged here. What counts is the line;
// the booking's link to a comanda counts only when no line records the
// booking at all (a link from before lines recorded it), while that comanda
// is open.
TEST_F(AddItemsApi, ABookingIsChargedOnce) {
  // Three other comandas of this arena, one open, one closed and one cancelled, give the bookings
  // somewhere to be linked.
  exec("INSERT INTO orders(id, arena_id, code, customer_name, status, opened_at, updated_at) VALUES "
       "('other-open', ?1, 7, '', 'ABERTA', '2000-01-01T00:00:00.000Z', '2000-01-01T00:00:00.000Z'), "
       "('other-closed', ?1, 8, '', 'FECHADA', '2000-01-01T00:00:00.000Z', '2000-01-01T00:00:00.000Z'), "
       "('other-cancelled', ?1, 9, '', 'CANCELADA', '2000-01-01T00:00:00.000Z', '2000-01-01T00:00:00.000Z')",
       {arena_id()});
  const std::string here = order_id;
  struct Case {
    std::string label;
    int paid;
    std::string linked_to;    // empty: no comanda
    std::string line_status;  // of the booking's court line on linked_to; empty: no line
    long status;
    std::string error;
  };
  // 'paid' refuses even with no link. A live line on a closed or cancelled comanda is chargeable
  // again. A link to an open comanda without any line refuses through the booking's own order_id,
  // and a link to an id with no comanda row is allowed.
  const Case cases[] = {
      {"paid", 1, "", "", 409, "Reserva já paga."},
      {"paid_on_a_closed_comanda", 1, "other-closed", "ENTREGUE", 409, "Reserva já paga."},
      {"live_on_another_open_comanda", 0, "other-open", "ENTREGUE", 409,
       "Reserva já lançada em outra comanda aberta."},
      {"live_on_this_comanda", 0, here, "ENTREGUE", 409, "Reserva já lançada nesta comanda."},
      {"cancelled_on_another_open_comanda", 0, "other-open", "CANCELADO", 201, ""},
      {"cancelled_on_this_comanda", 0, here, "CANCELADO", 201, ""},
      {"linked_to_another_open_comanda_without_a_line", 0, "other-open", "", 409,
       "Reserva já lançada em outra comanda aberta."},
      {"left_on_a_closed_comanda", 0, "other-closed", "ENTREGUE", 201, ""},
      {"left_on_a_cancelled_comanda", 0, "other-cancelled", "ENTREGUE", 201, ""},
      {"on_a_comanda_that_is_gone", 0, "vanished", "", 201, ""},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh one-hour booking, so earlier cases leave no lines or links on it.
    const std::string booking = add_booking(8, 1);
    // An empty linked_to binds a default sql::Param, which the COALESCE check below reads back as
    // ''.
    exec("UPDATE bookings SET paid = ?1, order_id = ?2 WHERE id = ?3",
         {c.paid, c.linked_to.empty() ? sql::Param() : sql::Param(c.linked_to), booking});
    // The court line is placed on the linked comanda itself, so its status and that comanda's
    // status together decide the outcome.
    if (!c.line_status.empty())
      exec("INSERT INTO order_items(id, order_id, description, quantity, unit_price_cents, total_cents, "
           "destination, source, kitchen_status, created_at, updated_at, booking_id) VALUES (?1, ?2, 'Quadra', 1, "
           "8000, 8000, 'QUADRA', 'AGENDA', ?3, '2030-01-01T00:00:00.000Z', '2030-01-01T00:00:00.000Z', ?4)",
           {new_uuid(), c.linked_to, c.line_status, booking});
    clear_outbox();
    events();
    const int64_t items = item_count();
    auto reply = add({{"bookingId", booking}});
    EXPECT_EQ(reply.status, c.status) << c.label << " " << reply.text;
    // A refusal must leave the booking's link exactly as set up and write no line, outbox entry or
    // event.
    if (c.status == 409) {
      EXPECT_EQ(reply.body, json({{"error", c.error}})) << c.label;
      EXPECT_EQ(item_count(), items) << c.label;
      EXPECT_EQ(text("SELECT COALESCE(order_id, '') FROM bookings WHERE id = ?1", {booking}), c.linked_to)
          << c.label;
      EXPECT_TRUE(outbox().empty()) << c.label;
      EXPECT_TRUE(events().empty()) << c.label;
    } else {
      // Acceptance moves the booking's link to this comanda and leaves exactly one live line for
      // it here.
      EXPECT_EQ(text("SELECT order_id FROM bookings WHERE id = ?1", {booking}), order_id) << c.label;
      EXPECT_EQ(integer("SELECT COUNT(*) FROM order_items WHERE order_id = ?1 AND booking_id = ?2 "
                        "AND kitchen_status != 'CANCELADO'",
                        {order_id, booking}),
                1)
          << c.label;
    }
  }
}

// A double tap: the same booking sent twice to one comanda, one request after
// the other or both at once, charges it once.
TEST_F(AddItemsApi, TheSameBookingTwiceMakesOneLine) {
  // The test runs twice, first with sequential requests and then with two concurrent ones. Both
  // runs must give one 201 and one 409.
  for (const bool at_once : {false, true}) {
    const std::string label = at_once ? "at_once" : "one_after_the_other";
    const std::string booking = add_booking(8, 1);
    const json body{{"bookingId", booking}};
    std::vector<ApiReply> replies;
    if (at_once) {
      auto first = std::async(std::launch::async, [&] { return add(body); });
      auto second = std::async(std::launch::async, [&] { return add(body); });
      replies = {first.get(), second.get()};
    } else {
      replies = {add(body), add(body)};
    }
    std::vector<long> statuses{replies[0].status, replies[1].status};
    // Sorting drops which request won, since that is unknown in the concurrent run.
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<long>{201, 409})) << label;
    for (const ApiReply& r : replies) {
      if (r.status == 409) {
        EXPECT_EQ(r.body, json({{"error", "Reserva já lançada nesta comanda."}})) << label;
      }
    }
    EXPECT_EQ(integer("SELECT COUNT(*) FROM order_items WHERE booking_id = ?1", {booking}), 1) << label;
    // The LIKE pattern expects the payload JSON stored with no space after the colon. Exactly one
    // outbox entry may name the booking.
    const std::string names_it = "%\"bookingId\":\"" + booking + "\"%";
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sync_outbox WHERE payload_json LIKE ?1", {names_it}), 1) << label;
  }
}

// Selling the untracked product leaves its stock of 12, records no movement and no cost, and sends
// only the orders and kitchen events.
TEST_F(AddItemsApi, UntrackedProductLeavesStockAlone) {
  auto reply = add({{"productId", raquete}});
  ASSERT_EQ(reply.status, 201) << reply.text;
  const json& item = reply.body["item"];
  EXPECT_EQ(item["destination"], "BALCAO");
  EXPECT_EQ(item["kitchenStatus"], "ENTREGUE");
  EXPECT_EQ(stock(raquete), 12);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM stock_movements"), 0);
  EXPECT_EQ(integer("SELECT unit_cost_cents IS NULL FROM order_items WHERE id = ?1", {item["id"].get<std::string>()}),
            1);
  auto ops = outbox();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].payload["stockMovementId"], nullptr);
  EXPECT_EQ(ops[0].payload["unitCostCents"], nullptr);
  EXPECT_EQ(events(), (Events{{"orders", "item_added", order_id}, {"kitchen", "item_added", item["id"]}}));
}

TEST_F(AddItemsApi, KitchenStatusAndSourceDefaults) {
  const std::string espetinho = product_id("Espetinho de Alcatra");
  struct Case {
    std::string product;
    std::string destination;  // stored on the product first when not empty
    json extra;
    std::string status;
    std::string source;
  };
  // Stored as 'BALCAO' the product is delivered at once, but stored lower-case as 'balcao' it
  // starts PENDENTE, so that comparison is case-sensitive. Both RETIRADA destinations are
  // delivered, and a given kitchenStatus is taken as sent. A string source is kept even when
  // empty, while a non-string source falls back to PDV.
  const Case cases[] = {
      {raquete, "", json::object(), "ENTREGUE", "PDV"},
      {raquete, "", {{"kitchenStatus", "PENDENTE"}}, "PENDENTE", "PDV"},
      {raquete, "balcao", json::object(), "PENDENTE", "PDV"},
      {raquete, "RETIRADA", json::object(), "ENTREGUE", "PDV"},
      {raquete, "COZINHA_RETIRADA", json::object(), "ENTREGUE", "PDV"},
      {espetinho, "", {{"source", "GARCOM"}}, "PENDENTE", "GARCOM"},
      {espetinho, "", {{"source", ""}, {"kitchenStatus", "QUALQUER"}}, "QUALQUER", ""},
      {espetinho, "", {{"source", 3}}, "PENDENTE", "PDV"},
      {espetinho, "", {{"bookingId", ""}}, "PENDENTE", "PDV"},  // an empty booking id sells the product
  };
  for (const Case& c : cases) {
    // Destination updates persist, so a later case for the same product sees the destination an
    // earlier case left unless it sets its own.
    if (!c.destination.empty()) exec("UPDATE products SET destination = ?1 WHERE id = ?2", {c.destination, c.product});
    json body = c.extra;
    body["productId"] = c.product;
    auto reply = add(body);
    ASSERT_EQ(reply.status, 201) << body << reply.text;
    EXPECT_EQ(reply.body["item"]["kitchenStatus"], c.status) << body;
    EXPECT_EQ(reply.body["item"]["source"], c.source) << body;
  }
}

TEST_F(AddItemsApi, SignedInStaffIsRecordedOnTheLine) {
  // After sign-in the line carries that staff user's id in the table and the outbox payload, and
  // their display name in orderedBy.
  sign_in("garcom");
  auto reply = add({{"productId", raquete}});
  ASSERT_EQ(reply.status, 201);
  EXPECT_EQ(reply.body["item"]["orderedBy"], "Caio Teixeira");
  const std::string staff = text("SELECT id FROM staff_users WHERE username = 'garcom'");
  EXPECT_EQ(text("SELECT staff_user_id FROM order_items WHERE id = ?1", {reply.body["item"]["id"].get<std::string>()}),
            staff);
  EXPECT_EQ(outbox().at(0).payload["staffUserId"], staff);
}

TEST_F(AddItemsApi, BookingBecomesOneDeliveredCourtLine) {
  // A two-hour booking from 22:00 that is already concluded can still be charged.
  const std::string booking = add_booking(22, 2, "CONCLUIDO");
  // A booking id wins over a product id.
  auto reply = add({{"bookingId", booking}, {"productId", heineken}, {"quantity", 5}});
  ASSERT_EQ(reply.status, 201) << reply.text;
  const json& item = reply.body["item"];
  const std::string item_id = item["id"];
  EXPECT_EQ(item["productId"], nullptr);
  // The description joins the court name and the hours, and 22 + 2 = 24 is written 00:00.
  EXPECT_EQ(item["description"], "Quadra Areia 01 — 22:00 às 00:00");
  // Quantity is forced to 1 and the price comes from the booking's 8000, whatever the body's
  // quantity of 5 and product id say.
  EXPECT_EQ(item["quantity"], 1);
  EXPECT_EQ(item["unitPriceCents"], 8000);
  EXPECT_EQ(item["totalCents"], 8000);
  EXPECT_EQ(item["destination"], "QUADRA");
  EXPECT_EQ(item["source"], "AGENDA");
  EXPECT_EQ(item["kitchenStatus"], "ENTREGUE");
  EXPECT_EQ(text("SELECT order_id FROM bookings WHERE id = ?1", {booking}), order_id);
  EXPECT_EQ(text("SELECT booking_id FROM order_items WHERE id = ?1", {item_id}), booking);
  // The booking's updated_at equals the line's createdAt, so both writes share one timestamp.
  EXPECT_EQ(text("SELECT updated_at FROM bookings WHERE id = ?1", {booking}), item["createdAt"]);
  EXPECT_EQ(stock(heineken), 96);

  auto ops = outbox();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].entity + "/" + ops[0].action, "orderItem/create");
  json expected = item;
  expected.erase("updatedAt");
  expected["bookingId"] = booking;
  expected["staffUserId"] = nullptr;
  EXPECT_EQ(ops[0].payload, expected);
  // A court line sends no kitchen or stock event, only the comanda's event and a bookings 'linked'
  // event.
  EXPECT_EQ(events(), (Events{{"orders", "item_added", order_id}, {"bookings", "linked", ""}}));
}

TEST_F(AddItemsApi, BookingLineDescribesItsHours) {
  struct Case {
    int64_t start, duration;
    std::string hours;
  };
  // An end of exactly 24 is written 00:00, as in 23+1 and 0+24, but 23+2 = 25 stays 25:00. Only
  // the value 24 wraps.
  const Case cases[] = {{23, 1, "23:00 às 00:00"}, {23, 2, "23:00 às 25:00"}, {8, 1, "08:00 às 09:00"},
                        {0, 24, "00:00 às 00:00"}};
  for (const Case& c : cases) {
    auto reply = add({{"bookingId", add_booking(c.start, c.duration)}});
    ASSERT_EQ(reply.status, 201) << reply.text;
    EXPECT_EQ(reply.body["item"]["description"], "Quadra Areia 01 — " + c.hours);
  }
}

// A comanda of another arena is checked against that arena's own cash register. While it is closed
// the add gets 409. Once one is opened the sale goes through at that arena's price: 2 × 100 = 200.
TEST_F(AddItemsApi, ComandaOfAnotherArenaUsesItsOwnRegisterAndProducts) {
  const std::string other = add_other_arena();
  exec("INSERT INTO orders(id, arena_id, code, customer_name, status, opened_at, updated_at) VALUES "
       "('far', ?1, 7, '', 'ABERTA', '2000-01-01T00:00:00.000Z', '2000-01-01T00:00:00.000Z')",
       {other});
  exec("INSERT INTO products(id, arena_id, category_id, name, price_cents, created_at, updated_at) "
       "VALUES ('alien', ?1, 'cat', 'Outro', 100, '2000-01-01T00:00:00.000Z', '2000-01-01T00:00:00.000Z')",
       {other});
  auto closed = call("POST", "/api/orders/far/items", {{"productId", "alien"}});
  EXPECT_EQ(closed.status, 409);
  EXPECT_EQ(closed.body["error"], "O caixa está fechado. Abra o caixa antes de lançar itens no PDV.");
  exec("INSERT INTO cash_registers(id, arena_id, status, opening_cents, notes, opened_at) "
       "VALUES ('far-register', ?1, 'ABERTO', 0, '', '2000-01-01T00:00:00.000Z')",
       {other});
  auto sold = call("POST", "/api/orders/far/items", {{"productId", "alien"}, {"quantity", 2}});
  ASSERT_EQ(sold.status, 201) << sold.text;
  EXPECT_EQ(sold.body["item"]["totalCents"], 200);
  // The active arena's products are not on that comanda's menu.
  auto local = call("POST", "/api/orders/far/items", {{"productId", heineken}});
  EXPECT_EQ(local.status, 404);
  EXPECT_EQ(local.body["error"], "Produto não encontrado.");
}

// A missing or closed comanda gets 404 with one message. A missing, empty or non-string product
// gets 400. An unknown product or booking gets 404, and a booking that awaits payment or is
// cancelled gets 409.
TEST_F(AddItemsApi, RefusalsWriteNothing) {
  add_other_arena();
  exec("INSERT INTO products(id, arena_id, category_id, name, price_cents, created_at, updated_at) "
       "VALUES ('alien', 'arena-2', 'cat', 'Outro', 100, '2000-01-01T00:00:00.000Z', '2000-01-01T00:00:00.000Z')");
  exec("INSERT INTO orders(id, arena_id, code, customer_name, status, opened_at, updated_at) VALUES "
       "('closed', ?1, 7, '', 'FECHADA', '2000-01-01T00:00:00.000Z', '2000-01-01T00:00:00.000Z')",
       {arena_id()});
  const std::string awaiting = add_booking(10, 1, "AGUARDANDO_PAGAMENTO");
  const std::string cancelled = add_booking(11, 1, "CANCELADO");
  struct Case {
    std::string order;
    json body;
    long status;
    std::string error;
  };
  const Case cases[] = {
      {"nope", {{"productId", heineken}}, 404, "Comanda não encontrada ou já fechada."},
      {"closed", {{"productId", heineken}}, 404, "Comanda não encontrada ou já fechada."},
      {order_id, json::object(), 400, "Produto obrigatório."},
      {order_id, {{"productId", ""}, {"bookingId", ""}}, 400, "Produto obrigatório."},
      {order_id, {{"productId", 12}}, 400, "Produto obrigatório."},
      {order_id, {{"productId", "alien"}}, 404, "Produto não encontrado."},
      {order_id, {{"bookingId", "nope"}}, 404, "Reserva não encontrada."},
      {order_id, {{"bookingId", awaiting}}, 409, "Reserva aguardando pagamento online ou cancelada."},
      {order_id, {{"bookingId", cancelled}}, 409, "Reserva aguardando pagamento online ou cancelada."},
  };
  const int64_t items_before = item_count();
  for (const Case& c : cases) {
    auto reply = call("POST", "/api/orders/" + c.order + "/items", c.body);
    EXPECT_EQ(reply.status, c.status) << c.order << " " << c.body;
    EXPECT_EQ(reply.body, json({{"error", c.error}})) << c.order << " " << c.body;
  }
  // The register is closed only after the other cases, so each of them is refused for its own
  // reason and not for the register.
  close_register();
  auto closed_register = add({{"productId", heineken}});
  EXPECT_EQ(closed_register.status, 409);
  EXPECT_EQ(closed_register.body["error"], "O caixa está fechado. Abra o caixa antes de lançar itens no PDV.");

  // Across all ten refusals nothing changed: no new lines, stock still 96, empty outbox and
  // events, and wakes at 0.
  EXPECT_EQ(item_count(), items_before);
  EXPECT_EQ(stock(heineken), 96);
  EXPECT_TRUE(outbox().empty());
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(wakes, 0);
}

}  // namespace
}  // namespace kv::test
