// Opening comandas over HTTP: stand-alone and table comandas, reuse of a
// table's open comanda, codes, the register check and open-table requests.
#include <algorithm>
#include <string>
#include <thread>

#include "order_api_fixture.h"

namespace kv::test {
namespace {

using nlohmann::json;

// The order fixture used as it is, under a name for this group of cases.
class OpenOrderApi : public OrderApiTest {};

TEST_F(OpenOrderApi, StandAloneComandaIsCreatedAndAnnounced) {
  // Spaces and a tab around the name must be trimmed, giving "Ana".
  auto reply = call("POST", "/api/orders", {{"customerName", "  Ana \t"}});
  ASSERT_EQ(reply.status, 201) << reply.text;
  const json& order = reply.body["order"];
  const std::string id = order["id"];
  EXPECT_EQ(order["arenaId"], arena_id());
  // Code 2, because the demo comanda already holds code 1.
  EXPECT_EQ(order["code"], 2);
  EXPECT_EQ(order["tableId"], nullptr);
  EXPECT_EQ(order["table"], nullptr);
  EXPECT_EQ(order["customerName"], "Ana");
  EXPECT_EQ(order["customerPhone"], "");
  EXPECT_EQ(order["status"], "ABERTA");
  EXPECT_EQ(order["notes"], "");
  EXPECT_EQ(order["openedBy"], nullptr);  // nobody signed in
  EXPECT_EQ(order["closedAt"], nullptr);
  // On creation the update time is the opening time.
  EXPECT_EQ(order["updatedAt"], order["openedAt"]);
  EXPECT_EQ(order["items"], json::array());
  EXPECT_EQ(order["payments"], json::array());
  // 15 members, checked so the reply holds no member the checks above did not name.
  EXPECT_EQ(order.size(), 15u);
  EXPECT_EQ(integer("SELECT opened_by IS NULL FROM orders WHERE id = ?1", {id}), 1);

  // One outbox row. Its payload holds 8 members: no code, arena, items or payments.
  auto ops = outbox();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].entity + "/" + ops[0].action, "order/create");
  EXPECT_EQ(ops[0].entity_id, id);
  EXPECT_EQ(ops[0].payload, json({{"id", id},
                                  {"tableId", nullptr},
                                  {"customerName", "Ana"},
                                  {"customerPhone", ""},
                                  {"status", "ABERTA"},
                                  {"notes", ""},
                                  {"openedAt", order["openedAt"]},
                                  {"openedBy", nullptr}}));
  EXPECT_EQ(events(), (Events{{"orders", "created", id}}));
  EXPECT_EQ(wakes, 1);
}

// A stand-alone comanda gets the default name, while a table comanda gets an empty one.
TEST_F(OpenOrderApi, CustomerNameDefaults) {
  struct Case {
    json body;
    std::string customer_name;
    bool on_table;
  };
  // A blank name, an empty tableId, a numeric tableId and a body that is an array all give a
  // stand-alone comanda named "Comanda Avulsa".
  const Case cases[] = {
      {json::object(), "Comanda Avulsa", false},
      {{{"customerName", "   "}}, "Comanda Avulsa", false},
      {{{"tableId", ""}}, "Comanda Avulsa", false},
      {{{"tableId", 5}, {"customerPhone", " 86 9999 "}}, "Comanda Avulsa", false},  // a number is no table
      {json::array(), "Comanda Avulsa", false},
      {{{"tableId", "TABLE:2"}}, "", true},
  };
  for (const Case& c : cases) {
    json body = c.body;
    // For the table case, the tableId is set to the id of table 2 read from the store.
    if (c.on_table) body["tableId"] = table_id(2);
    auto reply = call("POST", "/api/orders", body);
    ASSERT_EQ(reply.status, 201) << c.body << reply.text;
    EXPECT_EQ(reply.body["order"]["customerName"], c.customer_name) << c.body;
    EXPECT_EQ(reply.body["order"]["tableId"].is_string(), c.on_table) << c.body;
  }
  // The demo comanda holds code 1 and the six cases get codes 2 to 7. So code 5 is the fourth
  // case, and its phone " 86 9999 " was stored trimmed.
  EXPECT_EQ(text("SELECT customer_phone FROM orders WHERE code = 5"), "86 9999");
}

TEST_F(OpenOrderApi, SecondCallForATableHandsBackItsComanda) {
  // The waiter's staff name becomes openedBy on the comanda created while signed in.
  sign_in("garcom");
  auto first = call("POST", "/api/orders", {{"tableId", table_id(3)}, {"customerName", "Bia"}});
  ASSERT_EQ(first.status, 201) << first.text;
  const json& created = first.body["order"];
  EXPECT_EQ(created["openedBy"], "Caio Teixeira");
  EXPECT_EQ(created["table"]["number"], 3);
  EXPECT_EQ(created["table"]["label"], "Mesa 03");
  // Creating a table comanda also announces resolved alerts, even when the table had none.
  EXPECT_EQ(events(), (Events{{"orders", "created", created["id"]}, {"alerts", "resolved", ""}}));
  // The outbox and the wake count are reset, so the second call is judged only by its own effects.
  clear_outbox();
  const int wakes_before = wakes;

  // A second opening of the same table answers 200 with the existing comanda. The new name is
  // ignored.
  auto again = call("POST", "/api/orders", {{"tableId", table_id(3)}, {"customerName", "Outro"}});
  ASSERT_EQ(again.status, 200) << again.text;
  const json& reused = again.body["order"];
  EXPECT_EQ(reused["id"], created["id"]);
  EXPECT_EQ(reused["customerName"], "Bia");
  EXPECT_FALSE(reused.contains("openedBy"));
  EXPECT_EQ(reused["table"], created["table"]);
  EXPECT_EQ(reused["items"], json::array());
  // The reused reply has 14 members: no openedBy.
  EXPECT_EQ(reused.size(), 14u);
  EXPECT_TRUE(outbox().empty());
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(wakes, wakes_before);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM orders WHERE table_id = ?1", {table_id(3)}), 1);
}

// Table 1 holds the demo comanda. Reusing it returns 200 with the comanda's items and payment.
TEST_F(OpenOrderApi, ReusedComandaCarriesItsItemsAndPayments) {
  auto reply = call("POST", "/api/orders", {{"tableId", table_id(1)}});
  ASSERT_EQ(reply.status, 200) << reply.text;
  const json& order = reply.body["order"];
  EXPECT_EQ(order["id"], demo_order_id());
  EXPECT_EQ(order["code"], 1);
  EXPECT_EQ(order["items"].size(), 3u);
  EXPECT_EQ(order["items"][0]["description"], "Quadra Areia 01 — 18:00 às 19:00");
  ASSERT_EQ(order["payments"].size(), 1u);
  EXPECT_EQ(order["payments"][0]["amountCents"], 5000);
  EXPECT_EQ(order["closedAt"], nullptr);
}

TEST_F(OpenOrderApi, TablesThatCannotBeOpenedAnswer500) {
  // Table 4 is made inactive.
  exec("UPDATE tables_map SET active = 0 WHERE number = 4");
  add_other_arena();
  // This table belongs to another arena.
  exec("INSERT INTO tables_map(id, arena_id, number, qr_token, label, area, capacity, active, created_at) "
       "VALUES ('other-table', 'arena-2', 40, 'tok', 'Mesa 40', 'BAR', 4, 1, '2000-01-01T00:00:00.000Z')");
  // A leading space is not trimmed, and an inactive table, another arena's table and an unknown id
  // all fail. Each gives the same 500 and message.
  for (const std::string& id : {" " + table_id(2), table_id(4), std::string("other-table"), std::string("x")}) {
    auto reply = call("POST", "/api/orders", {{"tableId", id}});
    EXPECT_EQ(reply.status, 500) << id;
    EXPECT_EQ(reply.body, json({{"error", "Mesa indisponível."}})) << id;
  }
  // Only the demo comanda remains.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM orders"), 1);
  EXPECT_TRUE(outbox().empty());
}

// With the register closed, even table 1, which would be reused, is refused with 409.
TEST_F(OpenOrderApi, ClosedRegisterRefusesEvenAReuse) {
  close_register();
  for (const json& body : {json::object(), json{{"tableId", table_id(1)}}}) {
    auto reply = call("POST", "/api/orders", body);
    EXPECT_EQ(reply.status, 409) << body;
    EXPECT_EQ(reply.body["error"], "O caixa está fechado. Abra o caixa antes de abrir mesas ou fazer vendas.");
  }
  EXPECT_EQ(integer("SELECT COUNT(*) FROM orders"), 1);
  EXPECT_TRUE(events().empty());
}

TEST_F(OpenOrderApi, CodesFollowTheHighestOfEveryArena) {
  add_other_arena();
  // Code 41 in another arena makes the next code 42, so the highest code is taken across all
  // arenas.
  exec("INSERT INTO orders(id, arena_id, code, customer_name, status, opened_at, updated_at) "
       "VALUES ('far', 'arena-2', 41, '', 'FECHADA', '2000-01-01T00:00:00.000Z', '2000-01-01T00:00:00.000Z')");
  auto reply = call("POST", "/api/orders", json::object());
  ASSERT_EQ(reply.status, 201);
  EXPECT_EQ(reply.body["order"]["code"], 42);

  // With no comandas left at all, the next code is 1.
  exec("DELETE FROM orders");
  auto first = call("POST", "/api/orders", json::object());
  EXPECT_EQ(first.body["order"]["code"], 1);
}

// Of four alerts, only the two open-table requests for table 6 are resolved, with resolved_at
// equal to the comanda's opening time. The waiter call and table 7's request stay pending.
TEST_F(OpenOrderApi, OpeningATableSettlesItsOpenTableRequests) {
  std::string a = add_alert(6, "Cliente pediu para abrir a mesa", "2030-01-01T10:00:00.000Z");
  std::string b = add_alert(6, "Outro cliente pediu para abrir a mesa", "2030-01-01T10:01:00.000Z");
  std::string waiter = add_alert(6, "Deck 06 chamou o garçom", "2030-01-01T10:02:00.000Z");
  std::string other_table = add_alert(7, "Cliente pediu para abrir a mesa", "2030-01-01T10:03:00.000Z");

  auto reply = call("POST", "/api/orders", {{"tableId", table_id(6)}});
  ASSERT_EQ(reply.status, 201) << reply.text;
  const json& order = reply.body["order"];
  for (const std::string& id : {a, b})
    EXPECT_EQ(text("SELECT resolved_at FROM table_alerts WHERE id = ?1 AND status = 'ATENDIDO'", {id}),
              order["openedAt"]);
  for (const std::string& id : {waiter, other_table})
    EXPECT_EQ(text("SELECT status FROM table_alerts WHERE id = ?1", {id}), "PENDENTE");

  auto ops = outbox();
  // The outbox holds the comanda's creation first, then one resolve per settled alert.
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0].entity + "/" + ops[0].action, "order/create");
  EXPECT_EQ(ops[0].payload["tableId"], table_id(6));
  EXPECT_EQ(ops[1].entity + "/" + ops[1].action, "tableAlert/resolve");
  EXPECT_EQ(ops[2].entity + "/" + ops[2].action, "tableAlert/resolve");
  EXPECT_EQ(events(), (Events{{"orders", "created", order["id"]}, {"alerts", "resolved", ""}}));
}

// Two concurrent openings of table 9 must give one comanda: one call gets 201, the other 200 with
// the same id.
TEST_F(OpenOrderApi, SimultaneousOpeningsOfATableMakeOneComanda) {
  const std::string table = table_id(9);
  long statuses[2] = {0, 0};
  std::string ids[2];
  std::thread other([&] {
    auto reply = call("POST", "/api/orders", {{"tableId", table}});
    statuses[1] = reply.status;
    ids[1] = reply.body["order"].value("id", "");
  });
  auto reply = call("POST", "/api/orders", {{"tableId", table}});
  statuses[0] = reply.status;
  ids[0] = reply.body["order"].value("id", "");
  other.join();
  // Sorting makes the checks independent of which thread won.
  std::sort(std::begin(statuses), std::end(statuses));
  EXPECT_EQ(statuses[0], 200);
  EXPECT_EQ(statuses[1], 201);
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM orders WHERE table_id = ?1", {table}), 1);
}

}  // namespace
}  // namespace kv::test
