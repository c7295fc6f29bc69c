/*
 * Checks what create_schema and run_migrations build in an in-memory database. It covers every
 * table with its column order, every index with its key columns, column defaults with NOT NULL and
 * primary-key flags, and a few UNIQUE rules. It also checks that both calls can be repeated and
 * that a migration failing for another reason stops them. The largest tests drive the one-time
 * matching that fills order_items.booking_id on older stores from the bookings linked to each
 * line's comanda, and show it does not run again on later opens. The texts and scalar helpers run
 * a query and read its first column strictly. fresh_schema runs create_schema and then
 * run_migrations.
 */
#include "store/schema.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "store/open_local_db.h"
#include "temp_dir.h"

namespace kv {
namespace {

using Columns = std::vector<std::string>;

// Collects column 0 of every row as text. On failure it records the error and returns an empty
// list, so the comparison that follows also fails and shows both sides.
std::vector<std::string> texts(sql::Connection& c, const std::string& select,
                               const std::vector<sql::Param>& params = {}) {
  auto r = c.query_map<std::string>(select, params, [](const sql::Row& row) { return row.get<std::string>(0); });
  EXPECT_TRUE(r.ok()) << select << ": " << (r.ok() ? "" : r.error().message);
  return r.ok() ? *r : std::vector<std::string>{};
}

Columns table_columns(sql::Connection& c, const std::string& table) {
  return texts(c, "SELECT name FROM pragma_table_info(?1) ORDER BY cid", {table});
}

// Reads one integer from the first row. On failure it records the error and gives -1, which no
// count in these tests equals.
int64_t scalar(sql::Connection& c, const std::string& select, const std::vector<sql::Param>& params = {}) {
  auto r = c.query_row<int64_t>(select, params, [](const sql::Row& row) { return row.get<int64_t>(0); });
  EXPECT_TRUE(r.ok()) << select << ": " << (r.ok() ? "" : r.error().message);
  return r.ok() ? *r : -1;
}

// Every table with its columns in order, migrated columns last.
const std::vector<std::pair<std::string, Columns>>& expected_tables() {
  // Built once. The order of the tables must match their creation order, because
  // TablesAndColumnOrder compares it with sqlite_master's rowid order.
  static const std::vector<std::pair<std::string, Columns>> tables = {
      {"arenas", {"id", "name", "slug", "city", "address", "phone", "pix_key", "open_hour", "close_hour",
                  "require_waiter_approval", "mp_connected", "mp_email", "mp_nickname", "created_at",
                  "updated_at", "receipt_logo"}},
      {"courts", {"id", "arena_id", "name", "sport", "hourly_rate", "covered", "active", "sort_order",
                  "created_at"}},
      {"tables_map", {"id", "arena_id", "number", "qr_token", "label", "area", "capacity", "active",
                      "created_at"}},
      {"categories", {"id", "arena_id", "name", "destination", "sort_order"}},
      {"products", {"id", "arena_id", "category_id", "barcode", "name", "brand", "ncm", "unit", "batch",
                    "expires_at", "description", "image_url", "price_cents", "cost_cents", "stock_qty",
                    "min_stock_qty", "track_stock", "available", "show_in_menu", "featured", "destination",
                    "created_at", "updated_at"}},
      {"orders", {"id", "arena_id", "code", "table_id", "customer_name", "customer_phone", "status", "notes",
                  "opened_at", "closed_at", "updated_at", "opened_by"}},
      {"order_items", {"id", "order_id", "product_id", "description", "quantity", "unit_price_cents",
                       "total_cents", "destination", "source", "kitchen_status", "ordered_by", "notes",
                       "created_at", "updated_at", "cancelled_by", "staff_user_id", "unit_cost_cents",
                       "booking_id"}},
      {"payments", {"id", "order_id", "amount_cents", "method", "payer_name", "notes", "created_at",
                    "staff_user_id", "items_paid"}},
      {"bookings", {"id", "reservation_code", "arena_id", "court_id", "customer_id", "customer_name",
                    "customer_phone", "date", "start_hour", "start_minute", "duration_hours",
                    "duration_minutes", "price_cents", "type", "status", "payment_method", "paid", "order_id",
                    "notes", "students_json", "created_at", "updated_at"}},
      {"stock_movements", {"id", "product_id", "delta", "reason", "reference_id", "notes", "created_at"}},
      {"cash_registers", {"id", "arena_id", "status", "opening_cents", "closing_cents", "notes", "opened_at",
                          "closed_at", "staff_user_id"}},
      {"financial_entries", {"id", "arena_id", "date", "kind", "description", "amount_cents", "method",
                             "voided_at", "created_at"}},
      {"table_alerts", {"id", "arena_id", "table_number", "table_label", "kind", "title", "detail",
                        "customer_name", "status", "created_at", "resolved_at"}},
      {"menu_banners", {"id", "arena_id", "title", "subtitle", "image_url", "active", "sort_order",
                        "created_at"}},
      {"staff_users", {"id", "arena_id", "name", "username", "password_hash", "role", "phone", "document",
                       "notes", "active", "created_at", "updated_at"}},
      {"staff_time_clocks", {"id", "arena_id", "staff_user_id", "clock_in_at", "clock_out_at", "notes",
                             "created_at", "updated_at"}},
      {"cosmos_cache", {"gtin", "payload_json", "created_at"}},
      {"sync_outbox", {"seq", "op_id", "entity", "entity_id", "action", "payload_json", "created_at",
                       "retries", "last_error"}},
      {"sync_meta", {"key", "value"}},
  };
  return tables;
}

// The migrations work on tables create_schema makes, so create_schema runs first; each failure is
// recorded, and the connection is returned anyway.
sql::Connection fresh_schema() {
  auto conn = sql::Connection::open(":memory:");
  EXPECT_TRUE(conn.ok());
  EXPECT_TRUE(create_schema(*conn).ok());
  auto m = run_migrations(*conn);
  EXPECT_TRUE(m.ok()) << (m.ok() ? "" : m.error().message);
  return std::move(conn).value();
}

TEST(StoreSchema, TablesAndColumnOrder) {
  sql::Connection c = fresh_schema();
  std::vector<std::string> names;
  for (const auto& [table, columns] : expected_tables()) {
    names.push_back(table);
    EXPECT_EQ(table_columns(c, table), columns) << table;
  }
  // sqlite_sequence is SQLite's own table and is left out. Ordering by rowid checks that the
  // schema creates exactly these tables, in this order.
  EXPECT_EQ(texts(c, "SELECT name FROM sqlite_master WHERE type = 'table' AND name != 'sqlite_sequence' "
                     "ORDER BY rowid"),
            names);
}

TEST(StoreSchema, Indexes) {
  sql::Connection c = fresh_schema();
  const std::vector<std::pair<std::string, Columns>> expected = {
      {"idx_bookings_arena_date", {"arena_id", "date"}},
      {"idx_orders_arena_status", {"arena_id", "status"}},
      {"idx_order_items_order", {"order_id"}},
      {"idx_payments_order", {"order_id"}},
      {"idx_payments_created", {"created_at"}},
      {"idx_finance_arena_date", {"arena_id", "date"}},
      {"idx_alerts_status", {"arena_id", "status"}},
      {"idx_staff_arena", {"arena_id", "role"}},
      {"idx_clock_staff", {"arena_id", "staff_user_id"}},
      // The migration that serves the local API's reads of the growing tables.
      {"idx_order_items_order_created", {"order_id", "created_at"}},
      {"idx_order_items_order_live", {"order_id", "total_cents", "kitchen_status"}},
      {"idx_order_items_booking", {"booking_id", "kitchen_status"}},
      {"idx_order_items_staff_created", {"staff_user_id", "created_at", "kitchen_status", "quantity", "total_cents"}},
      {"idx_payments_order_created", {"order_id", "created_at"}},
      {"idx_payments_staff_created", {"staff_user_id", "created_at", "amount_cents"}},
      {"idx_orders_code", {"code"}},
      {"idx_orders_arena_status_opened", {"arena_id", "status", "opened_at"}},
      {"idx_orders_arena_status_closed", {"arena_id", "status", "closed_at"}},
      {"idx_bookings_arena_day", {"arena_id", "date", "start_hour", "start_minute", "created_at"}},
      {"idx_bookings_court_date", {"court_id", "date"}},
      {"idx_bookings_order", {"order_id", "start_hour"}},
      {"idx_bookings_reservation", {"reservation_code"}},
      {"idx_stock_movements_product", {"product_id", "created_at"}},
      {"idx_finance_arena_date_created", {"arena_id", "date", "created_at"}},
      {"idx_clock_staff_in", {"staff_user_id", "clock_in_at"}},
      // The court lines that record no booking, made with their one-time matching.
      {"idx_order_items_unrecorded_court", {"destination", "order_id"}},
  };
  std::vector<std::string> names;
  for (const auto& [index, columns] : expected) {
    names.push_back(index);
    EXPECT_EQ(texts(c, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno", {index}), columns) << index;
  }
  // Indexes that SQLite makes for UNIQUE and PRIMARY KEY constraints have no sql text and are left
  // out, so only declared indexes are listed, in creation order.
  EXPECT_EQ(texts(c, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY rowid"),
            names);
}

TEST(StoreSchema, DefaultsAndConstraints) {
  sql::Connection c = fresh_schema();
  struct Case {
    const char* table;
    const char* column;
    // dflt_value is the default's SQL text, so text defaults keep their quotes, such as 'PIX'.
    const char* dflt;  // as PRAGMA table_info gives it, "" for none
    int notnull;
    int pk;
  } cases[] = {
      {"arenas", "city", "'Teresina, PI'", 1, 0},
      {"arenas", "open_hour", "6", 1, 0},
      {"arenas", "close_hour", "23", 1, 0},
      {"arenas", "receipt_logo", "", 0, 0},
      {"courts", "hourly_rate", "8000", 1, 0},
      {"courts", "sport", "'AREIA'", 1, 0},
      {"tables_map", "capacity", "4", 1, 0},
      {"tables_map", "qr_token", "", 0, 0},
      {"products", "unit", "'UN'", 1, 0},
      {"products", "min_stock_qty", "5", 1, 0},
      {"order_items", "kitchen_status", "'PENDENTE'", 1, 0},
      {"payments", "items_paid", "'[]'", 1, 0},
      {"payments", "method", "'PIX'", 1, 0},
      {"bookings", "students_json", "'[]'", 1, 0},
      {"bookings", "payment_method", "'PRESENCIAL'", 1, 0},
      {"staff_users", "role", "'GARCOM'", 1, 0},
      {"sync_outbox", "seq", "", 0, 1},
      {"sync_outbox", "retries", "0", 1, 0},
      {"sync_meta", "key", "", 0, 1},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.table) + "." + tc.column);
    auto r = c.query_row<std::tuple<std::string, int64_t, int64_t>>(
        "SELECT COALESCE(dflt_value, ''), \"notnull\", pk FROM pragma_table_info(?1) WHERE name = ?2",
        {tc.table, tc.column}, [](const sql::Row& row) -> Result<std::tuple<std::string, int64_t, int64_t>> {
          KV_ASSIGN(std::string d, row.get<std::string>(0));
          KV_ASSIGN(int64_t nn, row.get<int64_t>(1));
          KV_ASSIGN(int64_t pk, row.get<int64_t>(2));
          return std::tuple{d, nn, pk};
        });
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(std::get<0>(*r), tc.dflt);
    EXPECT_EQ(std::get<1>(*r), tc.notnull);
    EXPECT_EQ(std::get<2>(*r), tc.pk);
  }
  // UNIQUE(arena_id, username) is case-sensitive; slug and op_id are unique.
  ASSERT_TRUE(c.execute_batch(
                   "INSERT INTO staff_users(id, arena_id, name, username, password_hash, created_at, updated_at) "
                   "VALUES ('1', 'a', 'n', 'dono', 'h', 't', 't'), ('2', 'a', 'n', 'Dono', 'h', 't', 't'), "
                   "('3', 'b', 'n', 'dono', 'h', 't', 't');")
                  .ok());
  // An exact repeat of ('a', 'dono') breaks the unique pair.
  EXPECT_FALSE(c.execute("INSERT INTO staff_users(id, arena_id, name, username, password_hash, created_at, "
                         "updated_at) VALUES ('4', 'a', 'n', 'dono', 'h', 't', 't')")
                   .ok());
  ASSERT_TRUE(c.execute("INSERT INTO arenas(id, name, slug, created_at, updated_at) VALUES ('a', 'A', 's', 't', 't')").ok());
  // A second arena with slug 's' is refused even though its id differs.
  EXPECT_FALSE(c.execute("INSERT INTO arenas(id, name, slug, created_at, updated_at) VALUES ('b', 'B', 's', 't', 't')").ok());
}

TEST(StoreSchema, SchemaAndMigrationsAreRepeatable) {
  sql::Connection c = fresh_schema();
  // Both calls succeed again on a store that already has everything, so opening an existing store
  // repeats them harmlessly.
  EXPECT_TRUE(create_schema(c).ok());
  auto again = run_migrations(c);
  EXPECT_TRUE(again.ok()) << again.error().message;
  // Pins the number of migration statements, so a statement added or removed shows up here.
  EXPECT_EQ(migration_statements().size(), 15u);
}

// A store from before court lines recorded their booking: each comanda's
// court lines are matched with the bookings linked to it, one rule at a time
// over all its lines (court and hours, then hours alone, then the one line
// and the one booking left), never two lines to one booking nor two
// bookings to one line; live lines are served first. Other lines, and lines
// that fit no booking, get none. The match runs with the column, once.
TEST(StoreSchema, CourtLinesOfAnOlderStoreGetTheBookingTheyCharge) {
  auto conn = sql::Connection::open(":memory:");
  ASSERT_TRUE(conn.ok());
  sql::Connection& c = *conn;
  ASSERT_TRUE(create_schema(c).ok());
  // The column migrations alone (those of columns the schema already has fail).
  for (std::string_view statement : migration_statements()) (void)c.execute(statement);
  // Comandas are traced below. o-two: line-late, 'Quadra 1' from 22:00 to 00:00, fits booking
  // late, which is court c1 at 22 for 2 hours. That leaves line-unknown and booking other as the
  // one line and one booking left. o-renamed: its court is named 'Quadra Nova', so only the hours
  // pair its two lines. o-again: two lines with the same court and hours compete for one booking.
  ASSERT_TRUE(c.execute_batch(R"SQL(
    INSERT INTO courts(id, arena_id, name, created_at) VALUES
      ('c1', 'a', 'Quadra 1', 't'), ('c2', 'a', 'Quadra 2', 't'), ('c3', 'a', 'Quadra Nova', 't');
    INSERT INTO bookings(id, arena_id, court_id, customer_name, date, start_hour, duration_hours, price_cents,
                         order_id, created_at, updated_at) VALUES
      ('single', 'a', 'c1', 'A', 'd', 8, 1, 8000, 'o-single', 't', 't'),
      ('late', 'a', 'c1', 'B', 'd', 22, 2, 8000, 'o-two', 't', 't'),
      ('other', 'a', 'c2', 'B', 'd', 9, 1, 8000, 'o-two', 't', 't'),
      ('renamed-8', 'a', 'c3', 'C', 'd', 8, 1, 8000, 'o-renamed', 't', 't'),
      ('renamed-9', 'a', 'c3', 'C', 'd', 9, 1, 8000, 'o-renamed', 't', 't'),
      ('day-2', 'a', 'c1', 'D', '2030-01-02', 18, 1, 8000, 'o-days', 't1', 't'),
      ('day-1', 'a', 'c1', 'D', '2030-01-01', 18, 1, 8000, 'o-days', 't2', 't'),
      ('moved', 'a', 'c1', 'E', 'd', 10, 1, 8000, 'o-now', 't', 't'),
      ('stays', 'a', 'c1', 'E', 'd', 11, 1, 8000, 'o-before', 't', 't'),
      ('again', 'a', 'c2', 'F', 'd', 12, 1, 8000, 'o-again', 't', 't');
    INSERT INTO order_items(id, order_id, product_id, description, unit_price_cents, total_cents, destination,
                            kitchen_status, created_at, updated_at) VALUES
      ('line-single', 'o-single', NULL, 'Quadra renomeada — 08:00 às 09:00', 8000, 8000, 'QUADRA', 'ENTREGUE', 't', 't'),
      ('line-late', 'o-two', NULL, 'Quadra 1 — 22:00 às 00:00', 8000, 8000, 'QUADRA', 'ENTREGUE', 't', 't'),
      ('line-unknown', 'o-two', NULL, 'Quadra 9 — 10:00 às 11:00', 8000, 8000, 'QUADRA', 'ENTREGUE', 't', 't'),
      ('line-bar', 'o-single', 'p', 'Cerveja', 900, 900, 'BAR', 'ENTREGUE', 't', 't'),
      ('line-lost', 'o-none', NULL, 'Quadra 1 — 08:00 às 09:00', 8000, 8000, 'QUADRA', 'ENTREGUE', 't', 't'),
      ('line-renamed-9', 'o-renamed', NULL, 'Quadra 3 — 09:00 às 10:00', 8000, 8000, 'QUADRA', 'ENTREGUE', 't1', 't'),
      ('line-renamed-8', 'o-renamed', NULL, 'Quadra 3 — 08:00 às 09:00', 8000, 8000, 'QUADRA', 'ENTREGUE', 't2', 't'),
      ('line-day-a', 'o-days', NULL, 'Quadra 1 — 18:00 às 19:00', 8000, 8000, 'QUADRA', 'ENTREGUE', 't1', 't'),
      ('line-day-b', 'o-days', NULL, 'Quadra 1 — 18:00 às 19:00', 8000, 8000, 'QUADRA', 'ENTREGUE', 't2', 't'),
      ('line-moved-before', 'o-before', NULL, 'Quadra 1 — 10:00 às 11:00', 8000, 8000, 'QUADRA', 'ENTREGUE', 't1', 't'),
      ('line-stays', 'o-before', NULL, 'Quadra 1 — 11:00 às 12:00', 8000, 8000, 'QUADRA', 'ENTREGUE', 't2', 't'),
      ('line-moved-now', 'o-now', NULL, 'Quadra 1 — 10:00 às 11:00', 8000, 8000, 'QUADRA', 'ENTREGUE', 't', 't'),
      ('line-again-cancelled', 'o-again', NULL, 'Quadra 2 — 12:00 às 13:00', 8000, 8000, 'QUADRA', 'CANCELADO', 't1', 't'),
      ('line-again-live', 'o-again', NULL, 'Quadra 2 — 12:00 às 13:00', 8000, 8000, 'QUADRA', 'ENTREGUE', 't2', 't');
  )SQL").ok());

  // This run adds the route indexes and does the one-time matching, because the store has the
  // column but no line matched yet.
  auto migrated = run_migrations(c);
  ASSERT_TRUE(migrated.ok()) << migrated.error().message;
  const std::vector<std::string> expected = {
      "line-again-cancelled:",      // the live line of the same hours took the booking
      "line-again-live:again",
      "line-bar:",
      "line-day-a:day-1",           // the older line, the earlier date
      "line-day-b:day-2",
      "line-late:late",
      "line-lost:",                 // its comanda holds no booking
      "line-moved-before:",         // its booking is linked to another comanda now
      "line-moved-now:moved",
      "line-renamed-8:renamed-8",   // the hours alone: the court was renamed
      "line-renamed-9:renamed-9",
      "line-single:single",
      "line-stays:stays",
      "line-unknown:other",         // the one line and the one booking left
  };
  // Each line gives id:booking, with an empty booking for NULL; ordering by id makes the expected
  // list alphabetical.
  EXPECT_EQ(texts(c, "SELECT id || ':' || COALESCE(booking_id, '') FROM order_items ORDER BY id"), expected);

  // Later opens leave what the lines record as it is.
  ASSERT_TRUE(c.execute("UPDATE order_items SET booking_id = NULL WHERE id = 'line-single'").ok());
  ASSERT_TRUE(run_migrations(c).ok());
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM order_items WHERE booking_id IS NULL AND id = 'line-single'"), 1);
}

// A store whose court lines recorded their booking until pulls dropped it
// (or blanked it): opened once more, the lines that record none are matched
// with the bookings linked to their comandas, once. A line that records a
// booking keeps it, though it describes another.
TEST(StoreSchema, CourtLinesThatLostTheirBookingAreMatchedOnce) {
  auto conn = sql::Connection::open(":memory:");
  ASSERT_TRUE(conn.ok());
  sql::Connection& c = *conn;
  ASSERT_TRUE(create_schema(c).ok());
  // The migrations, the booking_id column and the route indexes are all already in place, as on a
  // store that once recorded its bookings; only the matching of lines that record none is still
  // due.
  for (std::string_view statement : migration_statements()) (void)c.execute(statement);
  ASSERT_TRUE(c.execute("ALTER TABLE order_items ADD COLUMN booking_id TEXT").ok());
  ASSERT_TRUE(c.execute_batch(route_index_sql()).ok());
  // o1's lines have no usable booking: NULL on dropped and '' on blanked. recorded holds z
  // although its hours, 11:00 to 12:00, describe z-free.
  ASSERT_TRUE(c.execute_batch(R"SQL(
    INSERT INTO courts(id, arena_id, name, created_at) VALUES ('c1', 'a', 'Quadra 1', 't');
    INSERT INTO bookings(id, arena_id, court_id, customer_name, date, start_hour, duration_hours, price_cents,
                         order_id, created_at, updated_at) VALUES
      ('x', 'a', 'c1', 'A', 'd', 8, 1, 8000, 'o1', 't', 't'),
      ('y', 'a', 'c1', 'A', 'd', 9, 1, 8000, 'o1', 't', 't'),
      ('z', 'a', 'c1', 'B', 'd', 10, 1, 8000, 'o2', 't', 't'),
      ('z-free', 'a', 'c1', 'B', 'd', 11, 1, 8000, 'o2', 't', 't');
    INSERT INTO order_items(id, order_id, product_id, description, unit_price_cents, total_cents, destination,
                            kitchen_status, created_at, updated_at, booking_id) VALUES
      ('dropped', 'o1', NULL, 'Quadra 1 — 08:00 às 09:00', 8000, 8000, 'QUADRA', 'ENTREGUE', 't1', 't', NULL),
      ('blanked', 'o1', NULL, 'Quadra 1 — 09:00 às 10:00', 8000, 8000, 'QUADRA', 'ENTREGUE', 't2', 't', ''),
      ('recorded', 'o2', NULL, 'Quadra 1 — 11:00 às 12:00', 8000, 8000, 'QUADRA', 'ENTREGUE', 't', 't', 'z'),
      ('bar', 'o1', 'p', 'Cerveja', 900, 900, 'BAR', 'ENTREGUE', 't', 't', NULL);
  )SQL").ok());

  auto migrated = run_migrations(c);
  ASSERT_TRUE(migrated.ok()) << migrated.error().message;
  // dropped (08:00) gets x and blanked (09:00) gets y. recorded keeps z, so z-free stays unused.
  // The BAR line gets none.
  const std::vector<std::string> expected = {"bar:", "blanked:y", "dropped:x", "recorded:z"};
  EXPECT_EQ(texts(c, "SELECT id || ':' || COALESCE(booking_id, '') FROM order_items ORDER BY id"), expected);

  // After the one run, a line cleared again stays unmatched on later opens.
  ASSERT_TRUE(c.execute("UPDATE order_items SET booking_id = NULL WHERE id = 'dropped'").ok());
  ASSERT_TRUE(run_migrations(c).ok());
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM order_items WHERE booking_id IS NULL AND id = 'dropped'"), 1);
}

TEST(StoreSchema, MigrationFailingForAnotherReasonStops) {
  auto conn = sql::Connection::open(":memory:");
  ASSERT_TRUE(conn.ok());
  // A view cannot gain columns: that is not "duplicate column name".
  ASSERT_TRUE(conn->execute_batch("CREATE VIEW cash_registers AS SELECT 1 AS id").ok());
  ASSERT_TRUE(create_schema(*conn).ok());
  // The migrations stop and return this error instead of skipping it as they skip duplicate
  // columns.
  auto m = run_migrations(*conn);
  ASSERT_FALSE(m.ok());
  EXPECT_NE(m.error().message.find("Cannot add a column to a view"), std::string::npos) << m.error().message;
}

TEST(StoreSchema, QrTokenBackfill) {
  sql::Connection c = fresh_schema();
  // A NULL token, an empty token and a kept token, ordered by table number so the token list below
  // lines up with t1, t2 and t3.
  ASSERT_TRUE(c.execute_batch(
                   "INSERT INTO tables_map(id, arena_id, number, qr_token, label, created_at) VALUES "
                   "('t1', 'a', 1, NULL, 'Mesa 01', 'x'), ('t2', 'a', 2, '', 'Mesa 02', 'x'), "
                   "('t3', 'a', 3, 'keepmeplease', 'Mesa 03', 'x');")
                  .ok());
  // Fills the NULL and empty tokens. Each new token is 12 lowercase hex characters and differs
  // from the other; a token already set stays as it is.
  backfill_qr_tokens(c);
  auto tokens = texts(c, "SELECT qr_token FROM tables_map ORDER BY number");
  ASSERT_EQ(tokens.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(tokens[i].size(), 12u);
    EXPECT_EQ(tokens[i].find_first_not_of("0123456789abcdef"), std::string::npos) << tokens[i];
  }
  EXPECT_NE(tokens[0], tokens[1]);
  EXPECT_EQ(tokens[2], "keepmeplease");
}

}  // namespace
}  // namespace kv
