/*
 * Tests the kitchen endpoint: GET /api/kitchen lists the open comandas' lines filtered by area, by
 * whether delivered lines are included, or by a since-instant for printing, and PATCH moves a
 * line's kitchen status. A PATCH is checked for fields, role, paid units and the comanda's amount
 * bound before it writes; cancelling a stock-tracked line also writes a stock movement. Each test
 * adds lines to the fixture's comanda through add_item, then checks the rows, the announced
 * events(), the outbox rows and the wake count. A last plain test checks has_paid_units on
 * malformed payment entries.
 */
#include <gtest/gtest.h>

#include <set>

#include "orders/kitchen_item_status.h"
#include "pos_api_fixture.h"

namespace kv::test {
namespace {

using Events = std::vector<std::tuple<std::string, std::string, std::string>>;
using Ids = std::set<std::string>;

class KitchenApi : public PosApiFixture {
 protected:
  // The comanda opens on table 3, which QueueFiltersByAreaStatusAndSinceTime reads back as the
  // table number in the listing.
  void SetUp() override {
    PosApiFixture::SetUp();
    // The demo comanda is closed so that only this test's lines are open.
    exec("UPDATE orders SET status = 'FECHADA' WHERE id = ?1", {demo_order});
    order = add_order(table_id(3));
  }
  // Collects the listed ids into a set, so a case compares membership and not the answer's order;
  // a non-200 answer is reported but still yields whatever ids the body holds.
  Ids listed(const std::string& query) {
    auto r = call("GET", "/api/kitchen" + query);
    EXPECT_EQ(r.status, 200) << query << " " << r.text;
    Ids out;
    for (const auto& item : r.body["items"]) out.insert(item["id"].get<std::string>());
    return out;
  }
  ApiReply patch(const json& body) { return call("PATCH", "/api/kitchen", body); }

  std::string order;
};

// BAR, BALCAO, RETIRADA and BAR_PREPARO list under BAR, COZINHA and COZINHA_RETIRADA under
// COZINHA; QUADRA and DESCONHECIDO lines appear in no case, and CANCELADO lines never do.
TEST_F(KitchenApi, QueueFiltersByAreaStatusAndSinceTime) {
  const std::string early = "2030-01-01T10:00:00.000Z";
  const std::string late = "2030-01-01T12:00:00.000Z";
  auto item = [&](const std::string& destination, const std::string& status, const std::string& at) {
    return add_item(order, {.destination = destination, .status = status, .created_at = at});
  };
  const std::string bar = item("BAR", "PENDENTE", late);
  const std::string balcao = item("BALCAO", "PRONTO", late);
  const std::string retirada = item("RETIRADA", "PREPARANDO", late);
  const std::string preparo = item("BAR_PREPARO", "AGUARDANDO_APROVACAO", late);
  const std::string cozinha = item("COZINHA", "PENDENTE", late);
  const std::string cozinha_retirada = item("COZINHA_RETIRADA", "PRONTO", late);
  const std::string delivered = item("COZINHA", "ENTREGUE", late);
  const std::string cancelled = item("BAR", "CANCELADO", late);
  const std::string old_one = item("BAR", "PENDENTE", early);
  item("QUADRA", "PENDENTE", late);
  item("DESCONHECIDO", "PENDENTE", late);
  // Lines of a closed comanda are never listed.
  add_item(demo_order, {.destination = "BAR", .status = "PENDENTE", .created_at = late});

  const Ids bar_group{bar, balcao, retirada, preparo, old_one};
  const Ids kitchen_group{cozinha, cozinha_retirada};
  Ids both = bar_group;
  both.insert(kitchen_group.begin(), kitchen_group.end());
  Ids both_delivered = both;
  both_delivered.insert(delivered);

  struct Case {
    std::string query;
    Ids expected;
  };
  // An unknown destination such as lowercase "cozinha" lists every area, and only "true" adds
  // ENTREGUE lines. In since mode BALCAO, RETIRADA and BAR_PREPARO drop out and delivered lines
  // stay; offsets are applied, so 08:00-03:00 is 11:00Z, after the early 10:00Z line, and
  // 12:00:00.001Z is after every line.
  const std::vector<Case> cases = {
      {"", both},
      {"?destination=ALL", both},
      {"?destination=cozinha", both},
      {"?destination=BAR", bar_group},
      {"?destination=COZINHA", kitchen_group},
      {"?includeDelivered=1", both},
      {"?includeDelivered=true", both_delivered},
      {"?destination=COZINHA&includeDelivered=true", {cozinha, cozinha_retirada, delivered}},
      // Since-time mode: only the printable areas and statuses, from the instant on.
      {"?autoPrintSince=2030-01-01T09:00:00Z", {bar, cozinha, cozinha_retirada, delivered, old_one}},
      {"?autoPrintSince=2030-01-01T08:00:00-03:00", {bar, cozinha, cozinha_retirada, delivered}},
      {"?autoPrintSince=2030-01-01%2011:00:00.5%2B00:00", {bar, cozinha, cozinha_retirada, delivered}},
      {"?autoPrintSince=2030-01-01T12:00:00.001Z", {}},
      // Far instants are compared as they are, whatever the year.
      {"?autoPrintSince=0000-01-01T00:00:00%2B23:59", {bar, cozinha, cozinha_retirada, delivered, old_one}},
      {"?autoPrintSince=9999-12-31T23:59:59Z", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(listed(c.query), c.expected) << c.query;
  (void)cancelled;

  // Each listed line carries its comanda with the table number, and a line never cancelled has no
  // cancelledBy key.
  auto r = call("GET", "/api/kitchen?destination=COZINHA");
  EXPECT_EQ(r.body["arenaId"], arena);
  ASSERT_EQ(r.body["items"].size(), 2u);
  const json& first = r.body["items"][0];
  EXPECT_EQ(first["order"]["id"], order);
  EXPECT_EQ(first["order"]["table"]["number"], 3);
  EXPECT_FALSE(first.contains("cancelledBy"));
}

// A date alone, a time without zone, a word and month 13 are each refused with 400 before anything
// is listed.
TEST_F(KitchenApi, BadSinceTimeIsRefused) {
  for (const std::string since : {"2030-01-01", "2030-01-01T10:00:00", "ontem", "2030-13-01T10:00:00Z"}) {
    auto r = call("GET", "/api/kitchen?autoPrintSince=" + since);
    EXPECT_EQ(r.status, 400) << since;
    EXPECT_EQ(r.body["error"], "Data de impressão inválida.") << since;
  }
}

// A non-cancel status clears cancelled_by left on the line; the change announces the line on
// kitchen and the comanda on orders, wakes sync once, and queues the line's new state with null
// restock and canceller.
TEST_F(KitchenApi, StatusChangeAnswersAndAnnounces) {
  const std::string line = add_item(order, {.destination = "COZINHA"});
  exec("UPDATE order_items SET cancelled_by = 'alguém' WHERE id = ?1", {line});
  auto r = patch({{"itemId", line}, {"kitchenStatus", "PRONTO"}});
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body, (json{{"item", {{"id", line}, {"kitchenStatus", "PRONTO"}}}}));
  EXPECT_EQ(text("SELECT kitchen_status FROM order_items WHERE id = ?1", {line}), "PRONTO");
  EXPECT_EQ(number("SELECT cancelled_by IS NULL FROM order_items WHERE id = ?1", {line}), 1);
  EXPECT_EQ(events(), (Events{{"kitchen", "status_changed", line}, {"orders", "item_updated", order}}));
  EXPECT_EQ(wakes.load(), 1);
  json payload = last_outbox_payload();
  EXPECT_EQ(payload, (json{{"id", line}, {"kitchenStatus", "PRONTO"}, {"restockMovementId", nullptr},
                           {"cancelledBy", nullptr}}));
}

TEST_F(KitchenApi, RefusedChanges) {
  const std::string line = add_item(order, {});
  struct Case {
    std::string user;
    json body;
    int status;
    std::string error;
  };
  const std::string required = "itemId e kitchenStatus são obrigatórios.";
  const std::string forbidden = "Apenas a recepção ou o dono pode cancelar itens já lançados.";
  const std::vector<Case> cases = {
      {"", json::object(), 400, required},
      {"", {{"itemId", line}}, 400, required},
      {"", {{"itemId", line}, {"kitchenStatus", ""}}, 400, required},
      {"", {{"itemId", 5}, {"kitchenStatus", "PRONTO"}}, 400, required},
      {"", {{"itemId", new_uuid()}, {"kitchenStatus", "PRONTO"}}, 404, "Item não encontrado."},
      // The role is checked before the item is read.
      {"garcom", {{"itemId", new_uuid()}, {"kitchenStatus", "CANCELADO"}}, 403, forbidden},
      {"garcom", {{"itemId", line}, {"kitchenStatus", "CANCELADO"}}, 403, forbidden},
      {"cozinha", {{"itemId", line}, {"kitchenStatus", "CANCELADO"}}, 403, forbidden},
  };
  for (const auto& c : cases) {
    sign_in(c.user);
    auto r = patch(c.body);
    EXPECT_EQ(r.status, c.status) << c.user << " " << c.body.dump();
    EXPECT_EQ(r.body["error"], c.error) << c.user << " " << c.body.dump();
  }
  // After all refusals the line keeps PENDENTE, no outbox row was queued and no event announced.
  EXPECT_EQ(text("SELECT kitchen_status FROM order_items WHERE id = ?1", {line}), "PENDENTE");
  EXPECT_EQ(outbox_rows(), 0);
  EXPECT_TRUE(events().empty());

  // A waiter may still move a line along.
  sign_in("garcom");
  // The role check applies only to CANCELADO; other statuses are open to a waiter.
  EXPECT_EQ(patch({{"itemId", line}, {"kitchenStatus", "ENTREGUE"}}).status, 200);
}

// Cancelling 3 units of a tracked product adds 3 back to stock_qty through a CANCELAMENTO movement
// referencing the line, records the signed-in user as canceller, announces stock too, and queues
// the movement id with the line.
TEST_F(KitchenApi, CancellingATrackedLineReturnsItsStock) {
  const std::string product = product_id("Spaten 600ml");
  const int64_t stock = number("SELECT stock_qty FROM products WHERE id = ?1", {product});
  const std::string line = add_item(order, {.quantity = 3, .product = product});
  sign_in("recepcao");
  auto r = patch({{"itemId", line}, {"kitchenStatus", "CANCELADO"}});
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(number("SELECT stock_qty FROM products WHERE id = ?1", {product}), stock + 3);
  EXPECT_EQ(text("SELECT cancelled_by FROM order_items WHERE id = ?1", {line}), "Lívia Andrade");
  const std::string movement = text("SELECT id FROM stock_movements WHERE reference_id = ?1", {line});
  ASSERT_FALSE(movement.empty());
  EXPECT_EQ(text("SELECT reason || '/' || delta || '/' || notes FROM stock_movements WHERE id = ?1", {movement}),
            "CANCELAMENTO/3/Item cancelado no KDS/PDV");
  EXPECT_EQ(events(), (Events{{"kitchen", "status_changed", line}, {"orders", "item_updated", order},
                              {"stock", "updated", ""}}));
  EXPECT_EQ(last_outbox_payload(), (json{{"id", line}, {"kitchenStatus", "CANCELADO"},
                                         {"restockMovementId", movement}, {"cancelledBy", "Lívia Andrade"}}));

  // CANCELADO is final: a later change answers the stored status and writes nothing.
  const int64_t rows = outbox_rows();
  // A second change on a cancelled line answers 200 with CANCELADO, queues nothing and leaves
  // stock at stock + 3, yet still announces the line and its comanda.
  auto later = patch({{"itemId", line}, {"kitchenStatus", "PRONTO"}});
  ASSERT_EQ(later.status, 200);
  EXPECT_EQ(later.body["item"]["kitchenStatus"], "CANCELADO");
  EXPECT_EQ(outbox_rows(), rows);
  EXPECT_EQ(number("SELECT stock_qty FROM products WHERE id = ?1", {product}), stock + 3);
  EXPECT_EQ(events(), (Events{{"kitchen", "status_changed", line}, {"orders", "item_updated", order}}));
}

// Untracked products, lines without a product and lines naming a product no longer present all
// cancel without a movement, so restockMovementId stays null.
TEST_F(KitchenApi, CancellingWithoutTrackedStockReturnsNothing) {
  struct Case {
    std::string name;
    std::optional<std::string> product;
  };
  for (const auto& c : std::vector<Case>{{"untracked product", product_id("Colete Society (Jogo)")},
                                         {"booking line", std::nullopt},
                                         {"deleted product", new_uuid()}}) {
    const std::string line = add_item(order, {.product = c.product});
    auto r = patch({{"itemId", line}, {"kitchenStatus", "CANCELADO"}});
    ASSERT_EQ(r.status, 200) << c.name;
    EXPECT_EQ(events(), (Events{{"kitchen", "status_changed", line}, {"orders", "item_updated", order}})) << c.name;
    json payload = last_outbox_payload();
    EXPECT_TRUE(payload["restockMovementId"].is_null()) << c.name;
    EXPECT_TRUE(payload["cancelledBy"].is_null()) << c.name;  // nobody signed in
  }
  EXPECT_EQ(number("SELECT COUNT(*) FROM stock_movements WHERE reason = 'CANCELAMENTO'"), 0);
}

// One paid unit listed in a payment's items_paid blocks cancelling the line even for the owner:
// 409, the line stays PENDENTE, and neither stock movement nor outbox row is written.
TEST_F(KitchenApi, ALineNamedInAPaymentCannotBeCancelled) {
  const std::string line = add_item(order, {.quantity = 3, .product = product_id("Spaten 600ml")});
  exec("INSERT INTO payments(id, order_id, amount_cents, created_at, items_paid) VALUES (?1, ?2, 100, ?3, ?4)",
       {new_uuid(), order, now_rfc3339(), json::array({{{"itemId", line}, {"quantity", 1}}}).dump()});
  sign_in("dono");
  auto r = patch({{"itemId", line}, {"kitchenStatus", "CANCELADO"}});
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body["error"], "Este item tem unidades pagas e não pode ser removido.");
  EXPECT_EQ(text("SELECT kitchen_status FROM order_items WHERE id = ?1", {line}), "PENDENTE");
  EXPECT_EQ(number("SELECT COUNT(*) FROM stock_movements WHERE reference_id = ?1", {line}), 0);
  EXPECT_EQ(outbox_rows(), 0);
}

// Every change to a comanda's live lines keeps what it owes within ±10^12
// cents: with +10^12, −10^12 and +10^12 on it (each add within the bound),
// cancelling the negative line would leave 2×10^12 owed.
TEST_F(KitchenApi, CancellingALineKeepsTheComandaWithinTheAmountBound) {
  constexpr int64_t kBound = 1'000'000'000'000;
  const std::string plus = add_item(order, {.unit_price = kBound});
  const std::string minus = add_item(order, {.unit_price = -kBound});
  const std::string plus_again = add_item(order, {.unit_price = kBound});
  struct Step {
    std::string label;
    std::string line;
    long status;
  };
  // Steps run in order on the same comanda, each from the state the previous one left.
  const Step steps[] = {
      {"the_negative_line_first", minus, 400},  // +2×10^12 would remain
      {"a_positive_line", plus, 200},           // −10^12 + 10^12 = 0 remains
      {"then_the_negative_line", minus, 200},   // 10^12 remains
      {"the_last_line", plus_again, 200},       // nothing remains
  };
  for (const Step& s : steps) {
    // Reads the outbox count and drains earlier events so the refusal checks see only this step's
    // writes.
    const int64_t rows = outbox_rows();
    events();
    auto r = patch({{"itemId", s.line}, {"kitchenStatus", "CANCELADO"}});
    EXPECT_EQ(r.status, s.status) << s.label << " " << r.text;
    // A bound refusal is all-or-nothing: status unchanged, nothing queued, nothing announced.
    if (s.status == 400) {
      EXPECT_EQ(r.body, json({{"error", "Valor numérico fora do limite permitido."}})) << s.label;
      EXPECT_EQ(text("SELECT kitchen_status FROM order_items WHERE id = ?1", {s.line}), "PENDENTE") << s.label;
      EXPECT_EQ(outbox_rows(), rows) << s.label;
      EXPECT_TRUE(events().empty()) << s.label;
    } else {
      EXPECT_EQ(text("SELECT kitchen_status FROM order_items WHERE id = ?1", {s.line}), "CANCELADO") << s.label;
    }
  }
}

// Only object entries whose itemId string equals the id count, whatever their quantity: a numeric
// itemId 7 does not match "7", a non-array itemsPaid and non-object payments are skipped, and an
// empty list yields false.
TEST(PaidUnits, EntriesNamingTheItem) {
  const std::vector<json> payments = {
      json{{"itemsPaid", json::array({json{{"itemId", 7}}, json("x"), json{{"itemId", "b"}, {"quantity", 0}}})}},
      json{{"itemsPaid", "a"}},
      json("not a payment"),
  };
  EXPECT_TRUE(has_paid_units(payments, "b"));
  EXPECT_FALSE(has_paid_units(payments, "a"));
  EXPECT_FALSE(has_paid_units(payments, "7"));
  EXPECT_FALSE(has_paid_units({}, "b"));
}

}  // namespace
}  // namespace kv::test
