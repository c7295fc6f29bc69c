/*
 * Tests the endpoint that records a payment against a comanda, checking status codes, Portuguese
 * error texts, the stored payment row, emitted events, sync outbox rows and the closing of the
 * comanda and its bookings. PaymentsApi builds one order owing 5000 cents through a single court
 * line linked to an unpaid booking, and sends requests through pay(). PaymentSelection adds a
 * second order whose lines are in different states, to test payments that name specific items and
 * quantities. The final test calls sum_selected_items_value directly, without the HTTP layer.
 */
#include <gtest/gtest.h>

#include "orders/take_payment.h"
#include "pos_api_fixture.h"

namespace kv::test {
namespace {

using Events = std::vector<std::tuple<std::string, std::string, std::string>>;

class PaymentsApi : public PosApiFixture {
 protected:
  // A comanda of total 5000: one court line charging a booking linked to it.
  void SetUp() override {
    PosApiFixture::SetUp();
    order = add_order(table_id(2));
    // Takes any booking not yet linked or paid. Linking it to the order in the next step is what
    // lets the closing payment mark it paid.
    booking = text("SELECT id FROM bookings WHERE order_id IS NULL AND paid = 0 LIMIT 1");
    exec("UPDATE bookings SET order_id = ?1 WHERE id = ?2", {order, booking});
    // Status ENTREGUE keeps this line counted in the balance. A later test shows that cancelled
    // lines count for nothing.
    item = add_item(order, {.description = "Quadra", .quantity = 1, .unit_price = 5000, .destination = "QUADRA",
                            .status = "ENTREGUE", .booking = booking});
  }
  // An empty order_id falls back to the fixture's order, so tests on other orders must pass their
  // id.
  ApiReply pay(const json& body, const std::string& order_id = "") {
    return call("POST", "/api/orders/" + (order_id.empty() ? order : order_id) + "/payments", body);
  }
  // Used after refused requests to prove that nothing was stored.
  int64_t payments_of(const std::string& order_id) {
    return number("SELECT COUNT(*) FROM payments WHERE order_id = ?1", {order_id});
  }

  std::string order, item, booking;
};

// 2000 of 5000 leaves 3000 owed, so the comanda stays open. The next 3000 brings the balance to
// zero, which closes it. The closing payment emits orders/closed in place of orders/payment_added,
// followed by bookings/paid.
TEST_F(PaymentsApi, PartialPaymentThenTheRestClosesTheComandaAndItsBookings) {
  auto first = pay({{"amountCents", 2000}, {"method", "DINHEIRO"}});
  ASSERT_EQ(first.status, 201) << first.text;
  EXPECT_EQ(first.body["closed"], false);
  const json& p = first.body["payment"];
  EXPECT_EQ(p["orderId"], order);
  EXPECT_EQ(p["amountCents"], 2000);
  EXPECT_EQ(p["method"], "DINHEIRO");
  EXPECT_EQ(p["itemsPaid"], json::array());
  // The reply's payment object has exactly eight fields, so adding a field changes this count.
  EXPECT_EQ(p.size(), 8u);
  EXPECT_EQ(events(), (Events{{"orders", "payment_added", order}, {"cashier", "payment_added", p["id"]}}));
  EXPECT_EQ(text("SELECT items_paid FROM payments WHERE id = ?1", {p["id"].get<std::string>()}), "[]");

  auto second = pay({{"amountCents", 3000}});
  ASSERT_EQ(second.status, 201) << second.text;
  EXPECT_EQ(second.body["closed"], true);
  // No method was sent, so PIX is the default.
  EXPECT_EQ(second.body["payment"]["method"], "PIX");
  EXPECT_EQ(events(), (Events{{"orders", "closed", order},
                              {"cashier", "payment_added", second.body["payment"]["id"]},
                              {"bookings", "paid", order}}));
  EXPECT_EQ(text("SELECT status FROM orders WHERE id = ?1", {order}), "FECHADA");
  // The closing time is the closing payment's own timestamp, not a separate clock reading.
  EXPECT_EQ(text("SELECT closed_at FROM orders WHERE id = ?1", {order}), second.body["payment"]["createdAt"]);
  EXPECT_EQ(text("SELECT status || '/' || paid FROM bookings WHERE id = ?1", {booking}), "CONCLUIDO/1");
  // One wake per payment.
  EXPECT_EQ(wakes.load(), 2);

  // One outbox operation per payment; closing is not queued on its own.
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox WHERE entity = 'payment' AND action = 'create'"), 2);
  json payload = last_outbox_payload();
  EXPECT_EQ(payload["id"], second.body["payment"]["id"]);
  EXPECT_EQ(payload["closeIfPaid"], true);
  // Nobody is signed in, so no staff id is recorded.
  EXPECT_TRUE(payload["staffUserId"].is_null());

  // A closed comanda takes no payment.
  auto third = pay({{"amountCents", 1}});
  // A closed comanda gets the same 404 as one that does not exist.
  EXPECT_EQ(third.status, 404);
  EXPECT_EQ(third.body["error"], "Comanda não encontrada ou já encerrada.");
}

// With closeIfPaid false, the balance reaches zero but the status stays ABERTA. Any further
// amount, even 1 cent, then exceeds a balance of 0 and is refused with 409.
TEST_F(PaymentsApi, CloseIfPaidFalseKeepsTheSettledComandaOpen) {
  ASSERT_EQ(pay({{"amountCents", 2000}, {"closeIfPaid", false}}).status, 201);
  auto settled = pay({{"amountCents", 3000}, {"closeIfPaid", false}});
  ASSERT_EQ(settled.status, 201);
  EXPECT_EQ(settled.body["closed"], false);
  EXPECT_EQ(text("SELECT status FROM orders WHERE id = ?1", {order}), "ABERTA");
  EXPECT_EQ(last_outbox_payload()["closeIfPaid"], false);
  auto more = pay({{"amountCents", 1}});
  EXPECT_EQ(more.status, 409);
  EXPECT_EQ(more.body["error"], "O valor informado supera o saldo da comanda.");
}

// The text "false", the number 0 and null all still close the comanda. Each pass uses a fresh
// order with a single 700 line, so earlier closes cannot interfere.
TEST_F(PaymentsApi, OnlyTheBooleanFalseSwitchesClosingOff) {
  for (const json& flag : {json("false"), json(0), json(nullptr)}) {
    const std::string other = add_order();
    add_item(other, {.quantity = 1, .unit_price = 700});
    auto r = pay({{"amountCents", 700}, {"closeIfPaid", flag}}, other);
    ASSERT_EQ(r.status, 201) << flag.dump();
    EXPECT_EQ(r.body["closed"], true) << flag.dump();
  }
}

// A missing, zero or negative amount, or a body that is an array, gives 400. 5001 is one cent
// above the 5000 balance and gives 409.
TEST_F(PaymentsApi, AmountRules) {
  struct Case {
    json body;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {json::object(), 400, "Informe um valor maior que zero para abater."},
      {{{"amountCents", 0}}, 400, "Informe um valor maior que zero para abater."},
      {{{"amountCents", -5}}, 400, "Informe um valor maior que zero para abater."},
      {json::array({1}), 400, "Informe um valor maior que zero para abater."},
      {{{"amountCents", 5001}}, 409, "O valor informado supera o saldo da comanda."},
  };
  for (const auto& c : cases) {
    auto r = pay(c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    EXPECT_EQ(r.body["error"], c.error) << c.body.dump();
  }
  // Refused requests leave no payment, outbox row or event behind.
  EXPECT_EQ(payments_of(order), 0);
  EXPECT_EQ(outbox_rows(), 0);
  EXPECT_TRUE(events().empty());

  // A decimal text is read as its number.
  auto text_amount = pay({{"amountCents", "1500"}});
  ASSERT_EQ(text_amount.status, 201) << text_amount.text;
  EXPECT_EQ(text_amount.body["payment"]["amountCents"], 1500);
}

// 150 letters inside surrounding spaces are trimmed, then cut to 120. Notes are trimmed only.
TEST_F(PaymentsApi, PayerNameAndNotesAreTrimmedAndTheNameCut) {
  const std::string long_name = std::string(150, 'a');
  auto r = pay({{"amountCents", 100}, {"payerName", "  " + long_name + " "}, {"notes", "  troco  "}});
  ASSERT_EQ(r.status, 201);
  EXPECT_EQ(r.body["payment"]["payerName"], std::string(120, 'a'));
  EXPECT_EQ(r.body["payment"]["notes"], "troco");
}

// garcom and cozinha are refused. recepcao, dono and a request with no user are accepted. The
// three accepted payments of 100 leave 4700 owed, so the balance never causes a refusal here.
TEST_F(PaymentsApi, FrontDeskRolesOrNobodySignedIn) {
  struct Case {
    std::string user;
    int status;
  };
  for (const auto& c : std::vector<Case>{{"garcom", 403}, {"cozinha", 403}, {"recepcao", 201}, {"dono", 201}, {"", 201}}) {
    sign_in(c.user);
    auto r = pay({{"amountCents", 100}});
    EXPECT_EQ(r.status, c.status) << c.user;
    if (c.status == 403) {
      EXPECT_EQ(r.body["error"], "Recebimento e fechamento de conta são feitos pela recepção ou dono.");
    }
    if (c.status == 201 && !c.user.empty()) {
      // The outbox payload carries the id of the signed-in staff user.
      EXPECT_EQ(last_outbox_payload()["staffUserId"], text("SELECT id FROM staff_users WHERE username = ?1", {c.user}));
    }
  }
  // A signed-in owner who has since been deactivated has no role any more.
  sign_in("dono");
  exec("UPDATE staff_users SET active = 0 WHERE username = 'dono'");
  // The role is checked against the current active flag, not only the sign-in.
  EXPECT_EQ(pay({{"amountCents", 100}}).status, 403);
}

// An unknown order id gives 404. Once every cash register is FECHADO, even a valid order gets 409
// and nothing is stored.
TEST_F(PaymentsApi, MissingComandaOrClosedRegister) {
  auto missing = pay({{"amountCents", 100}}, new_uuid());
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body["error"], "Comanda não encontrada ou já encerrada.");

  exec("UPDATE cash_registers SET status = 'FECHADO'");
  auto closed = pay({{"amountCents", 100}});
  EXPECT_EQ(closed.status, 409);
  EXPECT_EQ(closed.body["error"], "O caixa está fechado. Abra o caixa antes de registrar pagamentos.");
  EXPECT_EQ(payments_of(order), 0);
}

TEST_F(PaymentsApi, AComandaWhoseItemsAreAllCancelledOwesNothing) {
  // Cancelling every line drops the balance to 0, so 1 cent is already too much.
  exec("UPDATE order_items SET kitchen_status = 'CANCELADO' WHERE order_id = ?1", {order});
  auto r = pay({{"amountCents", 1}});
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body["error"], "O valor informado supera o saldo da comanda.");
}

// The order sel has 3 beers at 700 (2100), a cancelled line, a line awaiting approval at 900, and
// a 0-cent courtesy line.
class PaymentSelection : public PaymentsApi {
 protected:
  void SetUp() override {
    PaymentsApi::SetUp();
    sel = add_order();
    beer = add_item(sel, {.description = "Cerveja", .quantity = 3, .unit_price = 700});
    cancelled = add_item(sel, {.description = "Cancelado", .unit_price = 900, .status = "CANCELADO"});
    waiting = add_item(sel, {.description = "Aguardando", .unit_price = 900, .status = "AGUARDANDO_APROVACAO"});
    free_item = add_item(sel, {.description = "Cortesia", .unit_price = 0});
  }
  // The amount must match the value of the selected items.
  ApiReply pay_items(const json& items, int64_t amount) {
    return pay({{"amountCents", amount}, {"items", items}}, sel);
  }
  std::string sel, beer, cancelled, waiting, free_item;
};

// A malformed selection gives "bad": empty, null, an object, 201 entries, a repeated itemId, or a
// missing or empty id. A quantity that is not a positive JSON integer up to 10000 gives
// "quantity". Items that cannot be charged, or more units than remain, give "changed". An amount
// that differs from quantity × price gives "values".
TEST_F(PaymentSelection, RefusedSelections) {
  const std::string bad = "Seleção de itens inválida.";
  const std::string quantity = "Quantidade inválida.";
  const std::string changed = "Os itens ou seus valores mudaram. Confira a seleção e tente novamente.";
  const std::string values = "Os valores dos itens mudaram. Confira a seleção e tente novamente.";
  auto entry = [](const std::string& id, const json& q) { return json{{"itemId", id}, {"quantity", q}}; };
  json too_many = json::array();
  // 201 entries with fresh ids, refused before any of the ids are looked up.
  for (int i = 0; i < 201; ++i) too_many.push_back(entry(new_uuid(), 1));
  struct Case {
    json items;
    int64_t amount;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {json::array(), 700, 400, bad},
      {nullptr, 700, 400, bad},
      {json::object(), 700, 400, bad},
      {too_many, 700, 400, bad},
      {json::array({entry(beer, 1), entry(beer, 1)}), 1400, 400, bad},
      {json::array({json{{"quantity", 1}}}), 700, 400, bad},
      {json::array({entry("", 1)}), 700, 400, bad},
      {json::array({entry(beer, 0)}), 700, 400, quantity},
      {json::array({entry(beer, -1)}), 700, 400, quantity},
      {json::array({entry(beer, 1.5)}), 700, 400, quantity},
      {json::array({entry(beer, "1")}), 700, 400, quantity},
      {json::array({entry(beer, 10001)}), 700, 400, quantity},
      {json::array({json{{"itemId", beer}}}), 700, 400, quantity},
      {json::array({entry(beer, 10000)}), 700, 409, changed},  // passes the quantity check, not the units
      {json::array({entry(new_uuid(), 1)}), 700, 409, changed},
      {json::array({entry(cancelled, 1)}), 900, 409, changed},
      {json::array({entry(waiting, 1)}), 900, 409, changed},
      {json::array({entry(free_item, 1)}), 1, 409, changed},
      {json::array({entry(beer, 2)}), 1500, 409, values},
  };
  for (const auto& c : cases) {
    auto r = pay_items(c.items, c.amount);
    EXPECT_EQ(r.status, c.status) << c.items.dump().substr(0, 200);
    EXPECT_EQ(r.body["error"], c.error) << c.items.dump().substr(0, 200);
  }
  EXPECT_EQ(payments_of(sel), 0);
  EXPECT_EQ(outbox_rows(), 0);
}

TEST_F(PaymentSelection, UnitsAlreadyPaidCountAgainstTheItem) {
  // Paying 2 of the 3 beers stores a snapshot of each entry, with its description and unit price.
  // The same snapshot appears in the reply, the payments row and the outbox payload.
  auto two = pay_items(json::array({{{"itemId", beer}, {"quantity", 2}}}), 1400);
  ASSERT_EQ(two.status, 201) << two.text;
  const json expected_entry = {{"itemId", beer}, {"quantity", 2}, {"description", "Cerveja"}, {"unitPriceCents", 700}};
  EXPECT_EQ(two.body["payment"]["itemsPaid"], json::array({expected_entry}));
  EXPECT_EQ(json::parse(text("SELECT items_paid FROM payments WHERE order_id = ?1", {sel})),
            json::array({expected_entry}));
  EXPECT_EQ(last_outbox_payload()["itemsPaid"], json::array({expected_entry}));

  // Only 1 of the 3 units remains unpaid, so asking for 2 again is refused as changed.
  auto again = pay_items(json::array({{{"itemId", beer}, {"quantity", 2}}}), 1400);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body["error"], "Os itens ou seus valores mudaram. Confira a seleção e tente novamente.");
  auto last = pay_items(json::array({{{"itemId", beer}, {"quantity", 1}}}), 700);
  ASSERT_EQ(last.status, 201) << last.text;
  EXPECT_EQ(last.body["closed"], false);  // the line awaiting approval is still owed
}

TEST_F(PaymentSelection, ASelectionWhoseValueWouldWrapIsAMismatch) {
  // 4 x (2^62 + 1) is 2^64 + 4: a wrapping product would equal an amount of 4.
  const std::string huge =
      add_item(sel, {.description = "Erro", .quantity = 4, .unit_price = 4611686018427387905LL, .total = 5000});
  auto r = pay_items(json::array({{{"itemId", huge}, {"quantity", 4}}}), 4);
  EXPECT_EQ(r.status, 409);
  // The overflow is reported as a value mismatch, not accepted as a match with an amount of 4.
  EXPECT_EQ(r.body["error"], "Os valores dos itens mudaram. Confira a seleção e tente novamente.");
  EXPECT_EQ(payments_of(sel), 0);
}

// An empty list sums to 0. 2×700 + 1.5×100 + 3×10 = 1400 + 150 + 30 = 1430, so a fractional
// quantity is multiplied in. Any product or running sum beyond int64 gives nullopt.
TEST(SelectionValue, SumsCheckedProducts) {
  EXPECT_EQ(sum_selected_items_value({}), 0);
  EXPECT_EQ(sum_selected_items_value({json{{"quantity", 2}, {"unitPriceCents", 700}},
                                      json{{"quantity", 1.5}, {"unitPriceCents", 100}},
                                      json{{"quantity", 3}, {"unitPriceCents", 10}}}),
            1430);
  EXPECT_EQ(sum_selected_items_value({json{{"quantity", 2}, {"unitPriceCents", INT64_MAX}}}), std::nullopt);
  EXPECT_EQ(sum_selected_items_value({json{{"quantity", 1}, {"unitPriceCents", INT64_MAX}},
                                      json{{"quantity", 1}, {"unitPriceCents", 1}}}),
            std::nullopt);
  // A negative quantity subtracts: INT64_MAX + (−1 × 1) = INT64_MAX − 1, which stays in range.
  EXPECT_EQ(sum_selected_items_value({json{{"quantity", 1}, {"unitPriceCents", INT64_MAX}},
                                      json{{"quantity", -1}, {"unitPriceCents", 1}}}),
            INT64_MAX - 1);
}

}  // namespace
}  // namespace kv::test
