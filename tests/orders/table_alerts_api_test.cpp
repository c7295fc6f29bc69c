// Table alerts over HTTP: the pending list, attending a call, opening a
// table from a customer's request, and waiter calls.
#include <string>

#include "order_api_fixture.h"

namespace kv::test {
namespace {

using nlohmann::json;

class TableAlertsApi : public OrderApiTest {
 protected:
  // Records an alert of the same kind as a plain waiter call, so only its title marks it as an
  // opening request. AlertKindAndActionMustAgree shows that the OPEN_TABLE action accepts a title
  // ending exactly in this lowercase wording.
  std::string open_request(int64_t number, const std::string& created_at, const std::string& customer = "") {
    return add_alert(number, "Cliente pediu para abrir a mesa", created_at, "CHAMADO_GARCOM", customer);
  }
};

// The list keeps only the signed-in arena's PENDENTE alerts and orders them by created_at, not by
// insertion order.
TEST_F(TableAlertsApi, ListHoldsOnlyTheArenasPendingAlertsOldestFirst) {
  auto empty = call("GET", "/api/alerts");
  ASSERT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, json::parse(R"({"alerts": []})"));

  // Alerts are inserted out of time order, so a list sorted by insertion would put 10:05 before
  // 10:00 and fail the checks below.
  std::string later = add_alert(3, "Mesa 03 chamou o garçom", "2030-01-01T10:05:00.000Z");
  std::string earlier = add_alert(std::nullopt, "Nova reserva", "2030-01-01T10:00:00.000Z", "NOVA_RESERVA");
  // At 09:00 this alert would sort first if attended alerts were listed, so marking it ATENDIDO
  // tests the status filter.
  std::string attended = add_alert(4, "Mesa 04 chamou o garçom", "2030-01-01T09:00:00.000Z");
  exec("UPDATE table_alerts SET status = 'ATENDIDO' WHERE id = ?1", {attended});
  // At 08:00 this is the oldest alert, so it would lead the list if alerts from another arena
  // leaked in.
  add_alert(2, "Mesa 02 chamou o garçom", "2030-01-01T08:00:00.000Z", "CHAMADO_GARCOM", "", add_other_arena());

  auto list = call("GET", "/api/alerts");
  ASSERT_EQ(list.status, 200);
  const json& alerts = list.body["alerts"];
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0]["id"], earlier);
  EXPECT_EQ(alerts[0]["tableNumber"], nullptr);
  EXPECT_EQ(alerts[1]["id"], later);
  EXPECT_EQ(alerts[1]["tableNumber"], 3);
  EXPECT_EQ(alerts[1]["resolvedAt"], nullptr);
}

TEST_F(TableAlertsApi, AttendRequestIsCheckedBeforeAnyLookup) {
  struct Case {
    json body;
    long status;
    std::string error;
  };
  // The cases fix the checking order. The id must be a non-empty string, and a numeric 7 is
  // refused. The id is checked before the action, so an empty id with action "nada" still reports
  // the missing ID. An action, when present, must be exactly "OPEN_TABLE"; lowercase or empty is
  // invalid. Without an action, an unknown id gets 404. With OPEN_TABLE, the role check answers
  // 403 before the alert is looked up.
  const Case cases[] = {
      {json::object(), 400, "ID obrigatório."},
      {{{"id", ""}, {"action", "nada"}}, 400, "ID obrigatório."},
      {{{"id", 7}}, 400, "ID obrigatório."},
      {{{"id", "x"}, {"action", "open_table"}}, 400, "Ação inválida."},
      {{{"id", "x"}, {"action", ""}}, 400, "Ação inválida."},
      {{{"id", "x"}}, 404, "Este chamado já foi atendido ou não está disponível."},
      // Opening a table needs a floor role even for an unknown alert.
      {{{"id", "x"}, {"action", "OPEN_TABLE"}}, 403, "Sem permissão para abrir a mesa."},
  };
  for (const Case& c : cases) {
    auto reply = call("PATCH", "/api/alerts", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.body, json({{"error", c.error}})) << c.body;
  }
  // The kitchen role is refused too, so OPEN_TABLE needs a floor role.
  sign_in("cozinha");
  auto kitchen = call("PATCH", "/api/alerts", {{"id", "x"}, {"action", "OPEN_TABLE"}});
  EXPECT_EQ(kitchen.status, 403);
  // None of the refused requests queued a sync operation, raised an event or woke anything.
  EXPECT_TRUE(outbox().empty());
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(wakes, 0);
}

TEST_F(TableAlertsApi, AttendingAWaiterCallResolvesOnlyIt) {
  std::string id = add_alert(3, "Mesa 03 chamou o garçom", "2030-01-01T10:00:00.000Z");
  std::string other = add_alert(3, "Mesa 03 chamou o garçom", "2030-01-01T10:01:00.000Z");
  // Reading events here discards those from seeding, so the check below sees only what the PATCH
  // raised.
  events();

  auto reply = call("PATCH", "/api/alerts", {{"id", id}});
  ASSERT_EQ(reply.status, 200) << reply.text;
  EXPECT_EQ(reply.body["orderId"], nullptr);
  EXPECT_EQ(reply.body["alert"]["id"], id);
  EXPECT_EQ(reply.body["alert"]["status"], "ATENDIDO");
  const std::string resolved_at = reply.body["alert"]["resolvedAt"];
  // The resolvedAt in the reply is the same value that was stored.
  EXPECT_EQ(text("SELECT resolved_at FROM table_alerts WHERE id = ?1", {id}), resolved_at);
  // The second call of the same table stays pending: attending resolves only the id given.
  EXPECT_EQ(text("SELECT status FROM table_alerts WHERE id = ?1", {other}), "PENDENTE");

  auto ops = outbox();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].entity, "tableAlert");
  EXPECT_EQ(ops[0].action, "resolve");
  // The resolve operation carries only the id and the resolution time, not the whole alert.
  EXPECT_EQ(ops[0].payload, json({{"id", id}, {"resolvedAt", resolved_at}}));
  EXPECT_EQ(events(), (Events{{"alerts", "resolved", id}}));
  EXPECT_EQ(wakes, 1);

  // An alert already attended answers exactly like an unknown id, with 404 and the same message.
  auto again = call("PATCH", "/api/alerts", {{"id", id}});
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body["error"], "Este chamado já foi atendido ou não está disponível.");
}

TEST_F(TableAlertsApi, AlertKindAndActionMustAgree) {
  sign_in("garcom");
  std::string request = open_request(5, "2030-01-01T10:00:00.000Z");
  std::string plain = add_alert(5, "Deck 05 chamou o garçom", "2030-01-01T10:00:00.000Z");
  // The exact title ending decides; the lookup of related requests is looser.
  std::string upper = add_alert(5, "Cliente PEDIU PARA ABRIR A MESA", "2030-01-01T10:00:00.000Z");

  // A plain attend of an opening request is refused with 409, which points the caller to the
  // OPEN_TABLE action.
  auto attend = call("PATCH", "/api/alerts", {{"id", request}});
  EXPECT_EQ(attend.status, 409);
  EXPECT_EQ(attend.body["error"], "Use Abrir mesa para atender este chamado.");
  // Both a plain call and a title that differs only in case are refused for OPEN_TABLE, so the
  // match on the title is case-sensitive.
  for (const std::string& id : {plain, upper}) {
    auto open = call("PATCH", "/api/alerts", {{"id", id}, {"action", "OPEN_TABLE"}});
    EXPECT_EQ(open.status, 409);
    EXPECT_EQ(open.body["error"], "Este chamado não é de abertura de mesa.");
  }
  // The three conflicts leave the sync outbox untouched.
  EXPECT_TRUE(outbox().empty());
}

TEST_F(TableAlertsApi, OpeningATableCreatesItsComandaAndSettlesEveryRequest) {
  sign_in("garcom");
  // Three opening requests for table 5, a plain call from table 5, and a request for table 6 show
  // which alerts the opening settles.
  std::string first = open_request(5, "2030-01-01T10:00:00.000Z");
  std::string requested = open_request(5, "2030-01-01T10:01:00.000Z");
  std::string third = open_request(5, "2030-01-01T10:02:00.000Z");
  std::string call_of_table = add_alert(5, "Deck 05 chamou o garçom", "2030-01-01T10:03:00.000Z");
  std::string other_table = open_request(6, "2030-01-01T10:04:00.000Z");
  events();

  // A whitespace-only customerName and an empty customerPhone count as absent.
  auto reply = call("PATCH", "/api/alerts",
                    {{"id", requested}, {"action", "OPEN_TABLE"}, {"customerName", "  "}, {"customerPhone", ""}});
  ASSERT_EQ(reply.status, 200) << reply.text;
  const std::string order_id = reply.body["orderId"];
  const std::string resolved_at = reply.body["alert"]["resolvedAt"];

  EXPECT_EQ(text("SELECT table_id FROM orders WHERE id = ?1", {order_id}), table_id(5));
  // Neither the request nor the alert names a customer: the table's label does.
  EXPECT_EQ(text("SELECT customer_name FROM orders WHERE id = ?1", {order_id}), "Mesa 5");
  EXPECT_EQ(text("SELECT opened_by FROM orders WHERE id = ?1", {order_id}), "Caio Teixeira");
  EXPECT_EQ(text("SELECT opened_at FROM orders WHERE id = ?1", {order_id}), resolved_at);
  // The new comanda takes code 2, the one after the store's existing comanda.
  EXPECT_EQ(integer("SELECT code FROM orders WHERE id = ?1", {order_id}), 2);
  // Every pending opening request of table 5 is resolved, not only the one named in the PATCH.
  for (const std::string& id : {first, requested, third})
    EXPECT_EQ(text("SELECT status FROM table_alerts WHERE id = ?1", {id}), "ATENDIDO") << id;
  // The plain waiter call of the same table and the request of another table stay pending.
  for (const std::string& id : {call_of_table, other_table})
    EXPECT_EQ(text("SELECT status FROM table_alerts WHERE id = ?1", {id}), "PENDENTE") << id;

  auto ops = outbox();
  // Four operations: the order's creation first, then one resolve for each of the three settled
  // requests.
  ASSERT_EQ(ops.size(), 4u);
  EXPECT_EQ(ops[0].entity + "/" + ops[0].action, "order/create");
  EXPECT_EQ(ops[0].payload, json({{"id", order_id},
                                  {"tableId", table_id(5)},
                                  {"customerName", "Mesa 5"},
                                  {"customerPhone", ""},
                                  {"status", "ABERTA"},
                                  {"notes", ""},
                                  {"openedAt", resolved_at},
                                  {"openedBy", "Caio Teixeira"}}));
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(ops[i].entity + "/" + ops[i].action, "tableAlert/resolve");
  // Only the addressed alert raises a resolved event, and the four operations share a single wake.
  EXPECT_EQ(events(), (Events{{"orders", "created", order_id}, {"alerts", "resolved", requested}}));
  EXPECT_EQ(wakes, 1);
}

TEST_F(TableAlertsApi, OpeningNamesTheCustomerFromTheRequestOrTheAlert) {
  sign_in("recepcao");
  std::string by_alert = open_request(6, "2030-01-01T10:00:00.000Z", "Joana");
  // With no name in the request, the name recorded on the alert is used.
  auto from_alert = call("PATCH", "/api/alerts", {{"id", by_alert}, {"action", "OPEN_TABLE"}});
  ASSERT_EQ(from_alert.status, 200) << from_alert.text;
  EXPECT_EQ(text("SELECT customer_name FROM orders WHERE id = ?1", {from_alert.body["orderId"].get<std::string>()}), "Joana");

  std::string by_request = open_request(7, "2030-01-01T10:00:00.000Z", "Joana");
  // After trimming, the name is 125 'a' plus 4 'ç', 129 characters. The 120-character cut falls
  // inside the 'a' run, so the stored name is 120 'a'.
  const std::string long_name = "  " + std::string(125, 'a') + "çççç ";
  // 40 digits are cut to 30 when stored.
  const std::string long_phone = std::string(40, '9');
  // The request's name takes precedence over "Joana" on the alert.
  auto from_request = call("PATCH", "/api/alerts",
                           {{"id", by_request}, {"action", "OPEN_TABLE"}, {"customerName", long_name},
                            {"customerPhone", long_phone}});
  ASSERT_EQ(from_request.status, 200) << from_request.text;
  const std::string order_id = from_request.body["orderId"];
  EXPECT_EQ(text("SELECT customer_name FROM orders WHERE id = ?1", {order_id}), std::string(120, 'a'));
  EXPECT_EQ(text("SELECT customer_phone FROM orders WHERE id = ?1", {order_id}), std::string(30, '9'));
}

TEST_F(TableAlertsApi, OpeningATableWithAnOpenComandaReusesIt) {
  sign_in("dono");
  std::string request = open_request(1, "2030-01-01T10:00:00.000Z");
  events();
  // Table 1 already has the demo comanda open, so the given customerName "Zé" is ignored.
  auto reply = call("PATCH", "/api/alerts", {{"id", request}, {"action", "OPEN_TABLE"}, {"customerName", "Zé"}});
  ASSERT_EQ(reply.status, 200) << reply.text;
  EXPECT_EQ(reply.body["orderId"], demo_order_id());
  // The existing comanda keeps its own customer name.
  EXPECT_EQ(text("SELECT customer_name FROM orders WHERE id = ?1", {demo_order_id()}), "Turma do Heitor (Areia 01)");
  // No new order is created.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM orders"), 1);
  auto ops = outbox();
  // Only the alert's resolve is queued; no order creation is queued.
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].entity + "/" + ops[0].action, "tableAlert/resolve");
  EXPECT_EQ(events(), (Events{{"alerts", "resolved", request}}));
}

TEST_F(TableAlertsApi, OpeningRefusals) {
  sign_in("garcom");
  // An opening title with no table number cannot name a table.
  std::string no_number = add_alert(std::nullopt, "Alguém pediu para abrir a mesa", "2030-01-01T10:00:00.000Z");
  std::string unknown_table = open_request(99, "2030-01-01T10:00:00.000Z");
  exec("UPDATE tables_map SET active = 0 WHERE number = 8");
  std::string inactive_table = open_request(8, "2030-01-01T10:00:00.000Z");
  // A missing number, an unknown table and an inactive table all get the same 404 answer.
  for (const std::string& id : {no_number, unknown_table, inactive_table}) {
    auto reply = call("PATCH", "/api/alerts", {{"id", id}, {"action", "OPEN_TABLE"}});
    EXPECT_EQ(reply.status, 404) << id;
    EXPECT_EQ(reply.body["error"], "Mesa indisponível.") << id;
  }
  // With the register closed, a valid table still cannot be opened. The refusal leaves the alert
  // pending, queues nothing and creates no order.
  close_register();
  std::string request = open_request(5, "2030-01-01T10:00:00.000Z");
  auto closed = call("PATCH", "/api/alerts", {{"id", request}, {"action", "OPEN_TABLE"}});
  EXPECT_EQ(closed.status, 409);
  EXPECT_EQ(closed.body["error"], "O caixa está fechado. Abra o caixa antes de abrir a mesa.");
  EXPECT_EQ(text("SELECT status FROM table_alerts WHERE id = ?1", {request}), "PENDENTE");
  EXPECT_TRUE(outbox().empty());
  EXPECT_EQ(integer("SELECT COUNT(*) FROM orders"), 1);
}

TEST_F(TableAlertsApi, WaiterCallRecordsAPendingAlert) {
  // The padded token and customer name are trimmed before use, so the table is found and the name
  // is stored as "Ana".
  auto reply = call("POST", "/api/tables/call",
                    {{"tableToken", "  " + table_token(3) + " "}, {"reason", "Conta, por favor"},
                     {"customerName", " Ana "}});
  ASSERT_EQ(reply.status, 200) << reply.text;
  EXPECT_EQ(reply.body["ok"], true);
  EXPECT_EQ(reply.body["tableLabel"], "Mesa 03");
  const json& alert = reply.body["alert"];
  EXPECT_EQ(alert["arenaId"], arena_id());
  EXPECT_EQ(alert["tableNumber"], 3);
  EXPECT_EQ(alert["tableLabel"], "Mesa 03");
  EXPECT_EQ(alert["kind"], "CHAMADO_GARCOM");
  EXPECT_EQ(alert["title"], "Mesa 03 chamou o garçom");
  EXPECT_EQ(alert["detail"], "Conta, por favor");
  EXPECT_EQ(alert["customerName"], "Ana");
  EXPECT_EQ(alert["status"], "PENDENTE");
  // A new alert has no resolvedAt member at all, whereas the list shows null for it.
  EXPECT_FALSE(alert.contains("resolvedAt"));

  auto ops = outbox();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].entity + "/" + ops[0].action, "tableAlert/create");
  EXPECT_EQ(ops[0].entity_id, alert["id"]);
  // The create operation's payload is exactly the alert returned in the reply.
  EXPECT_EQ(ops[0].payload, alert);
  EXPECT_EQ(events(), (Events{{"alerts", "waiter_call", alert["id"]}}));
  EXPECT_EQ(wakes, 1);

  auto listed = call("GET", "/api/alerts");
  ASSERT_EQ(listed.body["alerts"].size(), 1u);
  EXPECT_EQ(listed.body["alerts"][0]["id"], alert["id"]);
}

TEST_F(TableAlertsApi, WaiterCallFindsItsTableByNumberWhenNoTokenIsGiven) {
  exec("UPDATE tables_map SET active = 0 WHERE number = 7");
  struct Case {
    json body;
    std::string label;
    int64_t number;
    std::string detail;
  };
  // The cases cover each fallback. An empty body uses table number 0. Inactive table 7 still gives
  // its mapped label "Deck 07". The string "12" is read as a number. Unmapped 77 gets a "Mesa 77"
  // label without zero padding. An empty token counts as absent. A whitespace-only reason falls
  // back to the default detail.
  const Case cases[] = {
      {json::object(), "Mesa 0", 0, "Chamou o garçom"},
      {{{"tableNumber", 7}, {"reason", "   "}}, "Deck 07", 7, "Chamou o garçom"},  // inactive tables still answer
      {{{"tableNumber", "12"}}, "Lounge 12", 12, "Chamou o garçom"},
      {{{"tableNumber", 77}, {"tableToken", ""}}, "Mesa 77", 77, "Chamou o garçom"},
  };
  for (const Case& c : cases) {
    auto reply = call("POST", "/api/tables/call", c.body);
    ASSERT_EQ(reply.status, 200) << c.body << reply.text;
    EXPECT_EQ(reply.body["tableLabel"], c.label);
    EXPECT_EQ(reply.body["alert"]["tableNumber"], c.number);
    EXPECT_EQ(reply.body["alert"]["title"], c.label + " chamou o garçom");
    EXPECT_EQ(reply.body["alert"]["detail"], c.detail);
  }
}

TEST_F(TableAlertsApi, WaiterCallWithAnUnknownTokenRecordsNothing) {
  exec("UPDATE tables_map SET active = 0 WHERE number = 4");
  // An unknown token and the token of an inactive table both fail. The tableNumber 3 also in the
  // body is not used as a fallback.
  for (const std::string& token : {std::string("nao-existe"), table_token(4)}) {
    auto reply = call("POST", "/api/tables/call", {{"tableToken", token}, {"tableNumber", 3}});
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, json({{"error", "Mesa não encontrada."}}));
  }
  // The failed calls store no alert, queue no operation and raise no event.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM table_alerts"), 0);
  EXPECT_TRUE(outbox().empty());
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace kv::test
