/*
 * Checks how rows from a fresh test record database are mapped into JSON records for orders, order
 * items, kitchen items, payments, payment details and table alerts. Each test gets its own
 * connection, and SetUp first adds one staff user and three open orders. Most tests then insert
 * rows for order o1 and either call the list helpers or run a hand-written query through
 * query_one_as with a row mapper. The tests pin exact key counts, the handling of null and unknown
 * references, and which bad rows fail, are skipped or fall back to defaults.
 */
#include "store/order_records.h"

#include <gtest/gtest.h>

#include "record_test_db.h"
#include "store/list_loaders.h"

namespace kv {
namespace {

using nlohmann::json;
using testing::exec;
using testing::open_record_db;

class OrderRecordsTest : public ::testing::Test {
 protected:
  // Each fixture instance opens its own database, so rows inserted by one test never reach
  // another.
  sql::Connection c = open_record_db();

  void SetUp() override {
    // Staff user s1, named Gabi, is the id that item rows reference through staff_user_id, which
    // is why a mapped item shows staffUser {"name":"Gabi"}.
    exec(c,
         "INSERT INTO staff_users (id, arena_id, name, username, password_hash, role, created_at, updated_at) "
         "VALUES ('s1','a1','Gabi','garcom','h','GARCOM','t','t')");
    // opened_at rises from o1 to o3, so ordering by opened_at yields o1, o2, o3. o1 has table t1,
    // o2 has no table, and o3 points at a table id that no caller map contains.
    exec(c,
         "INSERT INTO orders (id, arena_id, code, table_id, customer_name, status, opened_at, updated_at) "
         "VALUES ('o1','a1',5,'t1','Bia','ABERTA','2025-01-01T10:00:00.000Z','u'),"
         "       ('o2','a1',6,NULL,'','ABERTA','2025-01-01T11:00:00.000Z','u'),"
         "       ('o3','a1',7,'gone','','ABERTA','2025-01-01T12:00:00.000Z','u')");
  }

  // Every item belongs to o1 with the same product and prices. ?3 fills both created_at and
  // updated_at, and staff and cancelled_by are Params so a test can pass nullptr for SQL NULL.
  void insert_item(const std::string& id, const std::string& created_at, const sql::Param& staff,
                   const std::string& status = "PENDENTE", const sql::Param& cancelled_by = nullptr) {
    exec(c,
         "INSERT INTO order_items (id, order_id, product_id, description, quantity, unit_price_cents, "
         "total_cents, destination, kitchen_status, ordered_by, created_at, updated_at, staff_user_id, "
         "cancelled_by) VALUES (?1,'o1','p1','Suco',2,500,1000,'COZINHA',?2,'Gabi',?3,?3,?4,?5)",
         {id, status, created_at, staff, cancelled_by});
  }
};

TEST_F(OrderRecordsTest, OrderRecordTableFromCallerMap) {
  RecordIndex tables{{"t1", json{{"id", "t1"}, {"number", 1}}}};
  // The table map is supplied by the caller, so order_row_to_json resolves table only from that
  // map, not from the database.
  auto st = c.prepare("SELECT * FROM orders WHERE arena_id = ?1 AND status = 'ABERTA' ORDER BY opened_at ASC");
  ASSERT_TRUE(st.ok());
  std::vector<MappedOrder> orders;
  ASSERT_TRUE(st->bind({"a1"}).ok());
  while (*st->step()) {
    auto o = order_row_to_json(st->row(), tables);
    ASSERT_TRUE(o.ok()) << o.error().message;
    orders.push_back(std::move(o).value());
  }
  ASSERT_EQ(orders.size(), 3u);
  EXPECT_EQ(orders[0].id, "o1");
  EXPECT_EQ(orders[0].table_id, std::optional<std::string>("t1"));
  // A mapped order has exactly 13 keys, and openedBy is present as null even though the insert
  // sets no such column.
  EXPECT_EQ(orders[0].record.size(), 13u);
  EXPECT_EQ(orders[0].record["table"]["number"], 1);
  EXPECT_TRUE(orders[0].record["openedBy"].is_null());
  // Without a table: tableId and table null.
  EXPECT_FALSE(orders[1].table_id.has_value());
  EXPECT_TRUE(orders[1].record["tableId"].is_null());
  EXPECT_TRUE(orders[1].record["table"].is_null());
  // A table id the caller does not know: tableId set, table null.
  EXPECT_EQ(orders[2].record["tableId"], "gone");
  EXPECT_TRUE(orders[2].record["table"].is_null());
}

TEST_F(OrderRecordsTest, ItemStaffUserAndCancellation) {
  // i1 references an existing staff user, i2 is cancelled with no staff, and i3 references a staff
  // id that has no row, which maps to a null staffUser.
  insert_item("i1", "2025-01-01T10:01:00.000Z", "s1");
  insert_item("i2", "2025-01-01T10:02:00.000Z", nullptr, "CANCELADO", "Gabi");
  insert_item("i3", "2025-01-01T10:03:00.000Z", "removed-user");
  auto items = list_order_items(c, "o1");
  ASSERT_TRUE(items.ok()) << items.error().message;
  ASSERT_EQ(items->size(), 3u);
  const json& i1 = (*items)[0];
  // Sixteen keys, with the staff_name helper column used for staffUser left out of the record.
  EXPECT_EQ(i1.size(), 16u);
  EXPECT_EQ(i1["staffUser"], json({{"name", "Gabi"}}));
  EXPECT_TRUE(i1["cancelledBy"].is_null());
  EXPECT_EQ(i1["kitchenStatus"], "PENDENTE");
  EXPECT_EQ((*items)[1]["kitchenStatus"], "CANCELADO");
  EXPECT_EQ((*items)[1]["cancelledBy"], "Gabi");
  EXPECT_TRUE((*items)[1]["staffUser"].is_null());
  EXPECT_TRUE((*items)[2]["staffUser"].is_null());
  EXPECT_EQ(i1.find("staff_name"), i1.end());

  // A row without staff_name does not map.
  auto plain = query_one_as<json>(c, "SELECT * FROM order_items WHERE id = 'i1'", {}, &order_item_row_to_json);
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().message, "Invalid column name: staff_name");

  // An unknown order id yields an ok, empty list, not an error.
  EXPECT_TRUE(list_order_items(c, "none")->empty());
}

TEST_F(OrderRecordsTest, KitchenItemHasOrderAndNoCancelledBy) {
  // The item is cancelled with a canceller so that the kitchen mapping can be seen to drop
  // cancelledBy and staffUser anyway.
  insert_item("i1", "2025-01-01T10:01:00.000Z", "s1", "CANCELADO", "Gabi");
  RecordIndex tables{{"t1", json{{"id", "t1"}, {"label", "Mesa 1"}}}};
  auto k = query_one_as<MappedKitchenItem>(
      c,
      "SELECT i.*, o.code AS o_code, o.table_id AS o_table_id, o.customer_name AS o_customer_name, "
      "o.status AS o_status FROM order_items i JOIN orders o ON o.id = i.order_id",
      {}, [&](const sql::Row& row) { return kitchen_item_row_to_json(row, tables); });
  ASSERT_TRUE(k.ok()) << k.error().message;
  EXPECT_EQ(k->destination, "COZINHA");
  EXPECT_EQ(k->kitchen_status, "CANCELADO");
  EXPECT_EQ(k->record.size(), 15u);
  EXPECT_EQ(k->record.find("cancelledBy"), k->record.end());
  EXPECT_EQ(k->record.find("staffUser"), k->record.end());
  // dump() writes keys in sorted order, which is why the embedded order appears alphabetically.
  // Its fields come from the o_-aliased columns plus the caller's table map.
  EXPECT_EQ(k->record["order"].dump(),
            R"({"code":5,"customerName":"Bia","id":"o1","status":"ABERTA","table":{"id":"t1","label":"Mesa 1"},)"
            R"("tableId":"t1"})");
}

TEST_F(OrderRecordsTest, PaymentsItemsPaidAndUnmappableRows) {
  // p2's itemsPaid is not JSON, p3's amount is a blob, and p4's amount is negative. This shows
  // which bad values fall back and which drop the row.
  exec(c,
       "INSERT INTO payments (id, order_id, amount_cents, method, created_at, items_paid) VALUES "
       "('p1','o1',1000,'PIX','2025-01-01T10:00:00.000Z','[{\"itemId\":\"i1\",\"quantity\":1}]'),"
       "('p2','o1',500,'DINHEIRO','2025-01-01T10:01:00.000Z','not json'),"
       "('p3','o1',X'00','PIX','2025-01-01T10:02:00.000Z','[]'),"
       "('p4','o1',-200,'PIX','2025-01-01T10:03:00.000Z','[]')");
  auto pays = list_order_payments(c, "o1");
  ASSERT_TRUE(pays.ok());
  // Of the four rows, only p3 is skipped, and the list as a whole still succeeds.
  ASSERT_EQ(pays->size(), 3u);  // p3's blob amount fails to map
  EXPECT_EQ((*pays)[0].size(), 8u);
  EXPECT_EQ((*pays)[0]["itemsPaid"][0]["itemId"], "i1");
  EXPECT_EQ((*pays)[1]["itemsPaid"], json::array());
  EXPECT_EQ((*pays)[2]["id"], "p4");
  EXPECT_EQ((*pays)[2]["amountCents"], -200);
  EXPECT_EQ((*pays)[2]["itemsPaid"], json::array());
}

TEST_F(OrderRecordsTest, ItemsPaidNestingLimit) {
  // Builds depth brackets followed by the same number of closing ones. Depth 128 parses, 129 falls
  // back to an empty array, brackets inside a string do not count, trailing text falls back, and a
  // bare scalar is kept.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_EQ(parse_stored_json(nested(128)), json::parse(nested(128)));
  EXPECT_EQ(parse_stored_json(nested(129)), json::array());
  EXPECT_EQ(parse_stored_json("  {\"a\":\"[[[\"}  "), json({{"a", "[[["}}));
  EXPECT_EQ(parse_stored_json("[] x"), json::array());
  EXPECT_EQ(parse_stored_json("7"), json(7));
}

TEST_F(OrderRecordsTest, PaymentDetailChannelAndStaffName) {
  struct Case {
    const char* method;
    const char* notes;
    const char* channel;
    json payment_id;
  };
  // Channel inference: CREDITO with Mercado Pago notes gives MP_CHECKOUT, PIX_ONLINE and PIX give
  // MP_PIX_QR, and DINHEIRO gives MANUAL. The id "12345" is taken from "#12345" and is null when
  // the notes carry no number.
  const Case cases[] = {
      {"CREDITO", "Pago via Mercado PAGO pedido #12345 ok", "MP_CHECKOUT", "12345"},
      {"PIX_ONLINE", "Pago via Mercado PAGO pedido #12345 ok", "MP_PIX_QR", "12345"},
      {"PIX", "mercado pago", "MP_PIX_QR", nullptr},
      {"DINHEIRO", "troco 5", "MANUAL", nullptr},
  };
  for (const auto& tc : cases) {
    auto r = query_one_as<json>(
        c,
        "SELECT 'p1', 1500, ?1, 'Bia', ?2, '2025-01-01T10:00:00.000Z', u.name, '[]' "
        "FROM (SELECT 1) LEFT JOIN staff_users u ON u.id = ?3",
        {tc.method, tc.notes, "s1"}, &order_payment_detail_row_to_json);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ((*r)["paymentChannel"], tc.channel) << tc.notes;
    EXPECT_EQ((*r)["mpPaymentId"], tc.payment_id) << tc.notes;
    EXPECT_EQ((*r)["staffName"], "Gabi");
    EXPECT_EQ(r->size(), 10u);
    EXPECT_EQ(r->find("orderId"), r->end());
  }
  // A null staff name maps to a null staffName, and the unparsable itemsPaid value 'oops' falls
  // back to an empty array.
  auto no_staff = query_one_as<json>(c, "SELECT 'p1', 1500, 'PIX', '', '', 't', NULL, 'oops'", {},
                                     &order_payment_detail_row_to_json);
  ASSERT_TRUE(no_staff.ok());
  EXPECT_TRUE((*no_staff)["staffName"].is_null());
  EXPECT_EQ((*no_staff)["itemsPaid"], json::array());

  // Null notes at index 4 make the whole mapping fail, and the error names both the index and the
  // column.
  auto null_notes = query_one_as<json>(c, "SELECT 'p1', 1500, 'PIX', '', NULL, 't', NULL, '[]'", {},
                                       &order_payment_detail_row_to_json);
  ASSERT_FALSE(null_notes.ok());
  EXPECT_EQ(null_notes.error().message, "Invalid column type Null at index: 4, name: NULL");
}

TEST_F(OrderRecordsTest, TableAlerts) {
  // al1 has no table number, while al2 has table 3, so both the null and the number case are
  // mapped.
  exec(c,
       "INSERT INTO table_alerts (id, arena_id, table_number, table_label, kind, title, detail, created_at) "
       "VALUES ('al1','a1',NULL,'Balcão','NOVA_RESERVA','Reserva','d','t'),"
       "       ('al2','a1',3,'Mesa 3','CHAMADO_GARCOM','Chamado','d','t')");
  auto first = query_one_as<json>(c, "SELECT * FROM table_alerts WHERE id = 'al1'", {}, &table_alert_row_to_json);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->size(), 11u);
  EXPECT_TRUE((*first)["tableNumber"].is_null());
  EXPECT_TRUE((*first)["resolvedAt"].is_null());
  // status comes out PENDENTE although the insert sets no status column.
  auto second = query_one_as<json>(c, "SELECT * FROM table_alerts WHERE id = 'al2'", {}, &pdv_alert_row_to_json);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ((*second)["tableNumber"], 3);
  EXPECT_EQ((*second)["status"], "PENDENTE");
}

}  // namespace
}  // namespace kv
