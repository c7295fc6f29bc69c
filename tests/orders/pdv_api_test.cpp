/*
 * Exercises the GET /api/pdv snapshot route through the fixture's HTTP stack, along with the two
 * pure helpers behind its table layout. The first test reads the seeded demo store as it is. The
 * second lays out orders, items, payments, alerts and booking changes with raw SQL, then reads one
 * snapshot and checks where each item lands or that it is absent. The last test feeds hand-built
 * JSON to alert_matches_table_number and assemble_pdv_tables directly, with no database involved.
 */
#include <gtest/gtest.h>

#include "orders/pdv_snapshot.h"
#include "pos_api_fixture.h"

namespace kv::test {
namespace {

class PdvApi : public PosApiFixture {
 protected:
  // A non-200 status is recorded as a failure together with the reply text. The body is still
  // returned, so the checks that follow run and report their own mismatches.
  json snapshot() {
    auto r = call("GET", "/api/pdv");
    EXPECT_EQ(r.status, 200) << r.text;
    return r.body;
  }
  // Finds a table by its number rather than its position, because the second test deactivates
  // table 4 and every later index shifts down by one.
  static const json& table_numbered(const json& snap, int n) {
    for (const json& t : snap["tables"])
      if (t["number"] == n) return t;
    // The function-local static lets a "not found" result be returned by reference and still
    // outlive the call; callers test it with is_null().
    static const json none;
    return none;
  }
};

TEST_F(PdvApi, DemoStoreSnapshot) {
  const json snap = snapshot();
  std::vector<std::string> members;
  // nlohmann::json's default object type keeps keys sorted, so collecting them in iteration order
  // also pins the alphabetical member list.
  for (auto it = snap.begin(); it != snap.end(); ++it) members.push_back(it.key());
  EXPECT_EQ(members, (std::vector<std::string>{"arena", "cashRegister", "categories", "pendingAlerts", "products",
                                                "standaloneOrders", "tables", "unlinkedBookings"}));
  EXPECT_EQ(snap["arena"]["id"], arena);
  EXPECT_EQ(snap["categories"].size(), 5u);
  // ASSERT stops the test if the count is wrong, before the pairwise name loop runs.
  ASSERT_EQ(snap["products"].size(), 17u);
  // Checks that products are sorted by name: each name must not sort after the next one, so equal
  // names still pass.
  for (std::size_t i = 1; i < snap["products"].size(); ++i)
    EXPECT_LE(snap["products"][i - 1]["name"].get<std::string>(), snap["products"][i]["name"].get<std::string>());
  EXPECT_EQ(snap["cashRegister"]["status"], "ABERTO");
  EXPECT_EQ(snap["standaloneOrders"], json::array());
  EXPECT_EQ(snap["pendingAlerts"], json::array());

  ASSERT_EQ(snap["tables"].size(), 12u);
  // Index i must carry number i + 1, so the tables are 1 to 12 in order.
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(snap["tables"][i]["number"], i + 1);
  const json& first = snap["tables"][0];
  const json& order = first["activeOrder"];
  EXPECT_EQ(order["id"], demo_order);
  EXPECT_EQ(order["table"]["number"], 1);
  EXPECT_EQ(order["items"].size(), 3u);
  EXPECT_EQ(order["payments"].size(), 1u);
  ASSERT_EQ(order["bookings"].size(), 1u);
  EXPECT_EQ(order["bookings"][0]["customerName"], "Heitor Valadares");
  // Worked totals: 25800 charged minus 5000 paid leaves 20800 remaining.
  EXPECT_EQ(order["totals"], (json{{"totalCents", 25800}, {"paidCents", 5000}, {"remainingCents", 20800}}));
  EXPECT_EQ(first["pendingAlerts"], json::array());
  // In the demo data only table 1 has a comanda, so the other eleven show a null activeOrder.
  for (std::size_t i = 1; i < 12; ++i) EXPECT_TRUE(snap["tables"][i]["activeOrder"].is_null());

  // Today's unpaid, unlinked, not cancelled bookings, by start hour.
  ASSERT_EQ(snap["unlinkedBookings"].size(), 2u);
  // The second test moves both of these bookings out of this list: one by linking it to a comanda
  // and one by moving it to tomorrow.
  EXPECT_EQ(snap["unlinkedBookings"][0]["customerName"], "Dadudavev Uruv Uve");
  EXPECT_EQ(snap["unlinkedBookings"][1]["customerName"], "Pelada do Recanto das Dunas");
  EXPECT_TRUE(snap["unlinkedBookings"][0]["court"].is_object());
}

// Every change is made by a direct SQL write and the snapshot is read once at the end, so no route
// event or wake is expected.
TEST_F(PdvApi, ComandasTablesAlertsAndBookingsFindTheirPlaces) {
  // With no table given, this comanda can only show up under standaloneOrders.
  const std::string standalone = add_order(std::nullopt, "2030-01-01T10:00:00.000Z");
  add_item(standalone, {.quantity = 2, .unit_price = 500});
  // This cancelled line of 900 stays in the item list but is left out of the total.
  add_item(standalone, {.unit_price = 900, .status = "CANCELADO"});
  // 3000 is paid against a 1000 total, and the snapshot is expected to clamp remainingCents at 0
  // rather than report a negative value.
  exec("INSERT INTO payments(id, order_id, amount_cents, created_at) VALUES (?1, ?2, 3000, ?3)",
       {new_uuid(), standalone, now_rfc3339()});
  // Two open comandas on table 2: the later one is shown, the earlier one nowhere.
  const std::string older = add_order(table_id(2), "2030-01-01T10:00:00.000Z");
  // Both orders on table 2 are open; the one opened an hour later is expected as the table's
  // activeOrder.
  const std::string newer = add_order(table_id(2), "2030-01-01T11:00:00.000Z");
  // A comanda of a deactivated table is shown nowhere.
  const std::string hidden = add_order(table_id(4));
  // The order is inserted first, while table 4 still resolves to an id. Deactivating the table
  // afterwards drops both the table and its comanda from the snapshot.
  exec("UPDATE tables_map SET active = 0 WHERE number = 4");
  // Pending alerts: table 3, no table, table 3 attended.
  auto alert = [&](std::optional<int64_t> n, const std::string& status, const std::string& at) {
    const std::string id = new_uuid();
    exec("INSERT INTO table_alerts(id, arena_id, table_number, table_label, kind, title, detail, status, created_at) "
         "VALUES (?1, ?2, ?3, 'Mesa', 'CHAMADO_GARCOM', 'Mesa chamou o garçom', '', ?4, ?5)",
         {id, arena, n ? sql::Param(*n) : sql::Param(), status, at});
    return id;
  };
  // Only this alert is expected in pendingAlerts: the next one is pending but has no table, and
  // the third is already attended.
  const std::string call3 = alert(3, "PENDENTE", "2030-01-01T10:00:00.000Z");
  alert(std::nullopt, "PENDENTE", "2030-01-01T10:01:00.000Z");
  alert(3, "ATENDIDO", "2030-01-01T10:02:00.000Z");
  // Bookings: one taken up by a comanda, one of tomorrow.
  exec("UPDATE bookings SET order_id = ?1 WHERE customer_name = 'Pelada do Recanto das Dunas'", {newer});
  // Moving the other booking to tomorrow takes it off today's list, which leaves unlinkedBookings
  // empty.
  exec("UPDATE bookings SET date = ?1 WHERE customer_name = 'Dadudavev Uruv Uve'", {add_days_to_date(today_local_date(), 1)});
  // An unavailable product drops out of the list, taking it from 17 products to 16.
  exec("UPDATE products SET available = 0 WHERE name = 'Spaten 600ml'");
  exec("UPDATE cash_registers SET status = 'FECHADO'");

  const json snap = snapshot();
  ASSERT_EQ(snap["standaloneOrders"].size(), 1u);
  const json& alone = snap["standaloneOrders"][0];
  EXPECT_EQ(alone["id"], standalone);
  EXPECT_TRUE(alone["table"].is_null());
  EXPECT_EQ(alone["items"].size(), 2u);  // the cancelled line is listed, not counted
  // Worked totals: 2 x 500 = 1000 charged, with the 900 cancelled line excluded. The 3000 paid
  // exceeds that, so remainingCents stays at 0.
  EXPECT_EQ(alone["totals"], (json{{"totalCents", 1000}, {"paidCents", 3000}, {"remainingCents", 0}}));

  EXPECT_EQ(table_numbered(snap, 2)["activeOrder"]["id"], newer);
  ASSERT_EQ(table_numbered(snap, 2)["activeOrder"]["bookings"].size(), 1u);
  EXPECT_TRUE(table_numbered(snap, 4).is_null());
  // The twelve seeded tables less the deactivated table 4.
  EXPECT_EQ(snap["tables"].size(), 11u);
  // Searching the whole serialized snapshot shows these order ids appear nowhere at all, not just
  // that they are missing from the expected slot.
  const std::string dump = snap.dump();
  EXPECT_EQ(dump.find(older), std::string::npos);
  EXPECT_EQ(dump.find(hidden), std::string::npos);

  ASSERT_EQ(snap["pendingAlerts"].size(), 1u);
  EXPECT_EQ(snap["pendingAlerts"][0]["id"], call3);
  // The same alert is listed both at the top level and under table 3.
  EXPECT_EQ(table_numbered(snap, 3)["pendingAlerts"], snap["pendingAlerts"]);
  EXPECT_EQ(table_numbered(snap, 2)["pendingAlerts"], json::array());

  EXPECT_EQ(snap["unlinkedBookings"], json::array());
  EXPECT_EQ(snap["products"].size(), 16u);
  EXPECT_TRUE(snap["cashRegister"].is_null());
  // The SQL setup goes around the routes, and reading the snapshot is expected to add neither
  // events nor wakes.
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(wakes.load(), 0);
}

// Pure-function checks on hand-built JSON, with no database or HTTP.
TEST(PdvTables, AlertNumbersAndTableShapes) {
  const json alert3 = {{"tableNumber", 3}};
  EXPECT_TRUE(alert_matches_table_number(alert3, 3));
  EXPECT_FALSE(alert_matches_table_number(alert3, 4));
  EXPECT_FALSE(alert_matches_table_number(alert3, std::nullopt));
  // A tableNumber given as a string or a float, or left out entirely, is treated as no number:
  // each of these matches std::nullopt.
  EXPECT_TRUE(alert_matches_table_number(json{{"tableNumber", "3"}}, std::nullopt));
  EXPECT_TRUE(alert_matches_table_number(json{{"tableNumber", 3.0}}, std::nullopt));
  EXPECT_TRUE(alert_matches_table_number(json::object(), std::nullopt));

  // A non-object entry sits between the two tables to show how the assembler handles malformed
  // input.
  const std::vector<json> tables = {json{{"id", "t1"}, {"number", 1}}, json("not a table"),
                                    json{{"id", "t2"}, {"number", 2}}};
  const std::map<std::string, json> orders = {{"t2", json{{"id", "o2"}}}};
  // Orders are keyed by table id and alerts are matched by table number; alert3 matches neither
  // table here.
  const auto out = assemble_pdv_tables(tables, orders, {json{{"tableNumber", 2}}, alert3});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(out[0]["activeOrder"].is_null());
  EXPECT_EQ(out[0]["pendingAlerts"], json::array());
  // The malformed entry passes through unchanged, with neither activeOrder nor pendingAlerts
  // added.
  EXPECT_EQ(out[1], json("not a table"));
  EXPECT_EQ(out[2]["activeOrder"]["id"], "o2");
  // Table 2 gets only its own alert, and alert3, having no table 3, is attached to no table.
  EXPECT_EQ(out[2]["pendingAlerts"], json::array({json{{"tableNumber", 2}}}));
}

}  // namespace
}  // namespace kv::test
