/*
 * Tests single-value and single-row readers over the record schema, whose outcomes keep apart no
 * row (an error with no_rows()), a failed statement, a wrong parameter count and a column of the
 * wrong type. The fixture gives each test a fresh connection, plus helpers that add staff users to
 * arena a1 and mark one as signed in through sync_meta. Staff lookups see only active users. The
 * current-staff readers join the stored current_staff_id to staff_users, so a missing or
 * deactivated user reads as nobody.
 */
#include "store/value_readers.h"

#include <gtest/gtest.h>

#include "record_test_db.h"
#include "store/staff_lookups.h"

namespace kv {
namespace {

using testing::exec;
using testing::insert_arena;
using testing::open_record_db;

class ValueReadersTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture per test, so every test starts from an empty schema.
  sql::Connection c = open_record_db();

  // The name is "Nome " + id, so name lookups can be checked, and the arena is always a1; the hash
  // and timestamps are fixed values.
  void add_staff(const std::string& id, const std::string& username, const std::string& role, int active) {
    exec(c,
         "INSERT INTO staff_users (id, arena_id, name, username, password_hash, role, active, created_at, "
         "updated_at) VALUES (?1,'a1',?2,?3,'h',?4,?5,'t','t')",
         {id, "Nome " + id, username, role, active});
  }
  void sign_in(const std::string& id) {
    // INSERT OR REPLACE lets a second sign_in switch the user instead of failing on the existing
    // key.
    exec(c, "INSERT OR REPLACE INTO sync_meta (key, value) VALUES ('current_staff_id', ?1)", {id});
  }
};

TEST_F(ValueReadersTest, TextValueOutcomes) {
  auto none = query_sync_meta_row(c, {"mode"});
  ASSERT_FALSE(none.ok());
  // A missing row is reported as an error whose no_rows() is true, not as an empty value.
  EXPECT_TRUE(none.error().no_rows());

  exec(c, "INSERT INTO sync_meta (key, value) VALUES ('mode','hybrid')");
  EXPECT_EQ(*query_sync_meta_row(c, {"mode"}), "hybrid");

  // One value for a statement with two placeholders fails without running.
  auto st = c.prepare(find_open_order_id_of_table.sql);
  ASSERT_TRUE(st.ok());
  // The statement needs two placeholders; with only one value it fails before running, and the
  // message gives both counts.
  auto wrong = query_text_value(*st, {"a1"});
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message, "Wrong number of parameters passed to query. Got 1, needed 2");

  auto bad_sql = query_one(c, "SELECT nope FROM nowhere");
  ASSERT_FALSE(bad_sql.ok());
  // SQL that cannot prepare returns the SQLite text in the error.
  EXPECT_NE(bad_sql.error().message.find("no such table"), std::string::npos);

  // Column 0 holding a number or NULL is an error, not "no row".
  auto number = query_one(c, "SELECT 5");
  ASSERT_FALSE(number.ok());
  // The reader demands text, so the integer 5 gives a ColumnType error.
  EXPECT_EQ(number.error().kind, ErrorKind::ColumnType);
}

TEST_F(ValueReadersTest, FirstTableTokenNullIsAnError) {
  exec(c,
       "INSERT INTO tables_map (id, arena_id, number, qr_token, label, created_at) VALUES "
       "('t1','a1',1,NULL,'Mesa 1','t'), ('t2','a1',2,'tok2','Mesa 2','t')");
  auto token = query_first_table_token(c, {"a1"});
  // Row t1 has a NULL token; the reader fails on it naming qr_token, instead of moving on to t2's
  // token or reporting no rows.
  ASSERT_FALSE(token.ok());
  EXPECT_FALSE(token.error().no_rows());
  EXPECT_EQ(token.error().message, "Invalid column type Null at index: 0, name: qr_token");
  // Arena a2 has no tables, which is the plain no-row case.
  EXPECT_TRUE(query_first_table_token(c, {"a2"}).error().no_rows());

  EXPECT_EQ(*find_table_id_by_number(c, {"a1", 2}), "t2");
  EXPECT_EQ(*query_table_label_by_number(c, {"a1", 1}), "Mesa 1");
}

TEST_F(ValueReadersTest, SeveralRowsGiveTheFirst) {
  insert_arena(c, "a1", "2025-01-01T00:00:00.000Z");
  insert_arena(c, "a2", "2025-02-01T00:00:00.000Z");
  // a2 carries the later date and is returned as the latest arena.
  EXPECT_EQ(*query_latest_arena_id(c), "a2");
  auto first = query_one(c, "SELECT id FROM arenas ORDER BY id DESC");
  ASSERT_TRUE(first.ok());
  // With several rows, query_one returns the first in the statement's order without error.
  EXPECT_EQ(*first, "a2");
  auto oldest = query_first_arena_record(c);
  ASSERT_TRUE(oldest.ok());
  // The first-arena record reader yields a1, the earlier of the two.
  EXPECT_EQ((*oldest)["id"], "a1");
}

TEST_F(ValueReadersTest, CollectTextColumnSkipsUnreadableRows) {
  exec(c,
       "INSERT INTO orders (id, arena_id, code, status, opened_at, updated_at) VALUES "
       "('o1','a1',1,'ABERTA','t','t'), ('o2','a1',2,'FECHADA','t','t'), ('o3','a1',3,'ABERTA','t','t')");
  auto ids = collect_text_column(c, "SELECT id FROM orders WHERE arena_id = ?1 AND status = 'ABERTA'", {"a1"});
  ASSERT_TRUE(ids.ok());
  // Only the two open orders of a1 come back, in row order.
  EXPECT_EQ(*ids, (std::vector<std::string>{"o1", "o3"}));

  auto mixed = collect_text_column(c, "SELECT 'a' UNION ALL SELECT NULL UNION ALL SELECT 3 UNION ALL SELECT 'b'", {});
  ASSERT_TRUE(mixed.ok());
  // Rows holding NULL or the integer 3 are skipped silently, unlike query_one, which fails on a
  // non-text column.
  EXPECT_EQ(*mixed, (std::vector<std::string>{"a", "b"}));
}

TEST_F(ValueReadersTest, StaffRoleReadsOnlyActiveUsers) {
  add_staff("s1", "dono", "DONO", 1);
  add_staff("s2", "ex", "DONO", 0);
  EXPECT_EQ(*query_staff_role_for_booking(c, {"s1"}), "DONO");
  // A deactivated owner no longer counts as an owner for the price check.
  EXPECT_TRUE(query_staff_role_for_booking(c, {"s2"}).error().no_rows());
  EXPECT_EQ(*query_staff_role_for_delete(c, {"s2"}), "DONO");
  EXPECT_EQ(*query_staff_id_by_username(c, {"a1", "dono"}), "s1");
  // The given id is excluded, so s1 checking its own username finds no other user, while s9 finds
  // s1.
  EXPECT_TRUE(find_username_taken_by_other(c, {"a1", "dono", "s1"}).error().no_rows());
  EXPECT_EQ(*find_username_taken_by_other(c, {"a1", "dono", "s9"}), "s1");
}

TEST_F(ValueReadersTest, CurrentStaffLookups) {
  add_staff("s1", "garcom", "GARCOM", 1);
  // With no current_staff_id stored, both current-staff readers return empty.
  EXPECT_FALSE(current_staff_role(c).has_value());
  EXPECT_FALSE(current_staff_name(c).has_value());

  sign_in("s1");
  EXPECT_EQ(current_staff_role(c), std::optional<std::string>("GARCOM"));
  EXPECT_EQ(current_staff_name(c), std::optional<std::string>("Nome s1"));
  EXPECT_EQ(*query_current_staff_username(c), "garcom");

  exec(c, "UPDATE staff_users SET active = 0 WHERE id = 's1'");
  // s1 is still stored as signed in, but being inactive hides both role and name.
  EXPECT_FALSE(current_staff_role(c).has_value());
  EXPECT_FALSE(current_staff_name(c).has_value());

  sign_in("missing");
  // A stored id with no staff row also reads as no role.
  EXPECT_FALSE(current_staff_role(c).has_value());
}

// A role that arrived from the remote service in lower case is the same role.
TEST_F(ValueReadersTest, CurrentStaffRoleIsUpperCased) {
  add_staff("s1", "dono", "dono", 1);
  sign_in("s1");
  // The stored role "dono" comes back upper-cased, and so does a mixed-case role.
  EXPECT_EQ(current_staff_role(c), std::optional<std::string>("DONO"));
  exec(c, "UPDATE staff_users SET role = 'Recepcionista' WHERE id = 's1'");
  EXPECT_EQ(current_staff_role(c), std::optional<std::string>("RECEPCIONISTA"));
}

TEST_F(ValueReadersTest, OpenCashRegister) {
  EXPECT_EQ(*has_open_cash_register(c, "a1"), false);
  exec(c,
       "INSERT INTO cash_registers (id, arena_id, status, opened_at) VALUES ('r1','a1','FECHADO','t')");
  // A FECHADO register does not count as open.
  EXPECT_EQ(*has_open_cash_register(c, "a1"), false);
  exec(c,
       "INSERT INTO cash_registers (id, arena_id, status, opened_at) VALUES ('r2','a1','ABERTO','t'),"
       "('r3','a1','ABERTO','t')");
  // Two open registers still give true; the check is for at least one.
  EXPECT_EQ(*has_open_cash_register(c, "a1"), true);
  EXPECT_EQ(*has_open_cash_register(c, "a2"), false);
  // With no orders the count is 0; the two text bounds only frame the range.
  EXPECT_EQ(*count_closed_orders_between(c, "a1", "a", "z"), 0);
}

TEST_F(ValueReadersTest, NamedRowReads) {
  exec(c, "INSERT INTO courts (id, arena_id, name, created_at) VALUES ('c1','a1','Quadra 1','t')");
  exec(c,
       "INSERT INTO bookings (id, arena_id, court_id, customer_name, date, start_hour, price_cents, "
       "created_at, updated_at) VALUES ('b1','a1','c1','Caio','2025-01-02',18,9000,'t','t')");
  auto slot = load_booking_court_slot(c, "b1");
  ASSERT_TRUE(slot.ok());
  EXPECT_EQ(slot->court_name, "Quadra 1");
  // duration_hours is left out of the insert, and the read still gives 1.
  EXPECT_EQ(slot->duration_hours, 1);

  exec(c,
       "INSERT INTO products (id, arena_id, category_id, name, price_cents, cost_cents, track_stock, "
       "created_at, updated_at) VALUES ('p1','a1','k1','Suco',700,300,0,'t','t')");
  auto sale = load_product_sale_fields(c, "p1", "a1");
  ASSERT_TRUE(sale.ok());
  EXPECT_EQ(sale->price_cents, 700);
  EXPECT_EQ(sale->track_stock, 0);
  // The product lookup is scoped to the arena, so the same id under a2 finds no row.
  EXPECT_TRUE(load_product_sale_fields(c, "p1", "a2").error().no_rows());
  EXPECT_EQ(*load_product_track_stock(c, "p1"), 0);

  // The test creates this table itself; only printer is NOT NULL, so the other columns may be
  // NULL.
  exec(c,
       "CREATE TABLE local_print_stations (workspace TEXT, station TEXT, printer TEXT NOT NULL, "
       "enabled_since TEXT, last_error TEXT, retry_after TEXT)");
  exec(c, "INSERT INTO local_print_stations (workspace, station, printer) VALUES ('w','BAR','Epson')");
  auto st = c.prepare(kPrintStationRowSql);
  ASSERT_TRUE(st.ok());
  auto station = query_print_station_row(*st, "w", "BAR");
  ASSERT_TRUE(station.ok());
  EXPECT_EQ(station->printer, "Epson");
  EXPECT_EQ(station->station, "BAR");
  // A NULL enabled_since maps to an empty optional rather than an error.
  EXPECT_FALSE(station->enabled_since.has_value());
  // A station with no row gives no_rows.
  EXPECT_TRUE(query_print_station_row(*st, "w", "COZINHA").error().no_rows());
}

}  // namespace
}  // namespace kv
