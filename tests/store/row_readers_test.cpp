/*
 * Exercises the row readers from store/row_readers.h against the database that RecordStatementTest
 * provides. Each query_* reader is called with the fixture's connection `c`, or with a statement
 * from `prepare`, plus a braced parameter list. It returns either a value or struct, or an error
 * that carries a kind and a message. Each test seeds rows with insert_arena or raw exec
 * statements, then checks the reader's outcome: counts, NULL columns read as empty optionals, the
 * no-rows error, parameter counts refused before running, strict column storage classes, and reuse
 * of a statement after an outcome.
 */
#include "store/row_readers.h"

#include <gtest/gtest.h>

#include "record_test_db.h"

namespace kv {
namespace {

using testing::exec;
using testing::insert_arena;

// Adds nothing of its own; the connection `c` and `prepare` come from RecordStatementTest, and
// each test starts from that fixture's store.
class RowReadersTest : public testing::RecordStatementTest {};

TEST_F(RowReadersTest, CountsAndNextOrderCode) {
  // On an empty store the counts read 0 and the next order code reads 1, so the readers give a
  // value instead of a no-rows error when their tables hold nothing.
  EXPECT_EQ(*query_arena_count(c), 0);
  EXPECT_EQ(*query_next_order_code(c), 1);
  EXPECT_EQ(*query_outbox_count_row(c), 0);

  insert_arena(c, "a1");
  insert_arena(c, "a2");
  EXPECT_EQ(*query_arena_count(c), 2);
  // The exists-count takes one arena id: a known id gives 1 and an unknown one gives 0, a count
  // rather than a no-rows error.
  EXPECT_EQ(*query_arena_exists_count(c, {"a1"}), 1);
  EXPECT_EQ(*query_arena_exists_count(c, {"zz"}), 0);

  // The next code spans every arena.
  exec(c, "INSERT INTO orders (id, arena_id, code, opened_at, updated_at) VALUES ('o1','a1',7,'t','t')");
  exec(c, "INSERT INTO orders (id, arena_id, code, opened_at, updated_at) VALUES ('o2','a2',3,'t','t')");
  // The highest code across both arenas is 7 (o1 in a1), and 7 + 1 gives 8; o2's code 3 in a2 does
  // not lower it.
  EXPECT_EQ(*query_next_order_code(c), 8);
  // o1 was inserted with no status, yet it counts as open for a1.
  EXPECT_EQ(*query_open_order_count(c, {"a1"}), 1);
}

TEST_F(RowReadersTest, StaffUsernameCountMatchesLowerCaseName) {
  insert_arena(c, "a1");
  exec(c,
       "INSERT INTO staff_users (id, arena_id, name, username, password_hash, role, created_at, updated_at) "
       "VALUES ('s1','a1','Ana','Dono','h','DONO','t','t')");
  // The stored username 'Dono' matches the lookup 'dono', while the same name under arena a2 gives
  // 0, so the match is scoped by arena.
  EXPECT_EQ(*query_staff_username_count(c, {"a1", "dono"}), 1);
  EXPECT_EQ(*query_staff_username_count(c, {"a2", "dono"}), 0);
  // s1 has role DONO. Excluding s1 leaves no other owner, so the count is 0; excluding an id that
  // matches no row counts s1, so the count is 1.
  EXPECT_EQ(*query_other_active_owner_count(c, {"s1"}), 0);
  EXPECT_EQ(*query_other_active_owner_count(c, {"other"}), 1);

  auto cand = query_login_candidate(c, {"a1", "dono"});
  ASSERT_TRUE(cand.ok()) << cand.error().message;
  EXPECT_EQ(cand->id, "s1");
  EXPECT_EQ(cand->password_hash, "h");
  // The insert set no active flag, so the 1 read here comes from the column's value without an
  // explicit write.
  EXPECT_EQ(cand->active, 1);
}

TEST_F(RowReadersTest, OptionalColumnsGiveNoneNotErrors) {
  insert_arena(c, "a1");
  exec(c,
       "INSERT INTO products (id, arena_id, category_id, name, created_at, updated_at) "
       "VALUES ('p1','a1','c1','Suco','t','2025-01-01T00:00:00.000Z')");
  // The product's image_url was never set: the reader gives an empty optional instead of a
  // column-type error, and updated_at comes back exactly as written.
  auto img = query_product_image_data(c, {"p1"});
  ASSERT_TRUE(img.ok()) << img.error().message;
  EXPECT_FALSE(img->image_url.has_value());
  EXPECT_EQ(img->updated_at, "2025-01-01T00:00:00.000Z");

  // The item points at an order o1 that was never inserted; the reader looks it up by item id
  // alone.
  exec(c,
       "INSERT INTO order_items (id, order_id, product_id, description, quantity, unit_price_cents, "
       "total_cents, created_at, updated_at) VALUES ('i1','o1',NULL,'Quadra 1',2,100,200,'t','t')");
  auto item = query_order_item_for_status(c, {"i1"});
  ASSERT_TRUE(item.ok()) << item.error().message;
  EXPECT_EQ(item->order_id, "o1");
  EXPECT_FALSE(item->product_id.has_value());
  EXPECT_EQ(item->quantity, 2);
  // The insert gave no kitchen_status, so 'PENDENTE' is the column default, which the schema test
  // also pins.
  EXPECT_EQ(item->kitchen_status, "PENDENTE");
}

TEST_F(RowReadersTest, FirstTableNumberToken) {
  insert_arena(c, "a1");
  auto none = query_first_table_number_token(c, {"a1"});
  // With an arena but no tables, the reader reports the no-rows outcome with its fixed message.
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().no_rows());
  EXPECT_EQ(none.error().message, "Query returned no rows");

  exec(c,
       "INSERT INTO tables_map (id, arena_id, number, qr_token, label, active, created_at) "
       "VALUES ('t1','a1',1,'tok1','Mesa 1',0,'t'), ('t2','a1',2,NULL,'Mesa 2',1,'t')");
  // Table 1 is inactive, table 2 has no token: none, not an error.
  auto first = query_first_table_number_token(c, {"a1"});
  ASSERT_TRUE(first.ok()) << first.error().message;
  // Table 1 is skipped for being inactive even though it has a token, so the first row the reader
  // picks is table 2.
  EXPECT_EQ(first->number, 2);
  EXPECT_FALSE(first->qr_token.has_value());

  // After table 1 is reactivated, the token lookup scoped to arena a1 finds it and returns its
  // number and label.
  exec(c, "UPDATE tables_map SET active = 1 WHERE id = 't1'");
  auto by_token = query_table_by_token(c, {"a1", "tok1"});
  ASSERT_TRUE(by_token.ok());
  EXPECT_EQ(by_token->number, 1);
  EXPECT_EQ(by_token->label, "Mesa 1");
}

TEST_F(RowReadersTest, PrintStationBackoff) {
  // The test creates local_print_stations itself, with only the columns this reader needs.
  exec(c,
       "CREATE TABLE local_print_stations (workspace TEXT, station TEXT, printer TEXT, "
       "enabled_since TEXT, last_error TEXT, retry_after TEXT)");
  auto missing = query_print_station_backoff(c, {"w", "BAR", "2025-01-01T00:00:00.000Z"});
  ASSERT_FALSE(missing.ok());
  // No row for workspace w and station BAR yet, so the reader reports no rows rather than
  // answering false.
  EXPECT_TRUE(missing.error().no_rows());

  exec(c, "INSERT INTO local_print_stations (workspace, station, retry_after) VALUES ('w','BAR',NULL)");
  exec(c,
       "INSERT INTO local_print_stations (workspace, station, retry_after) "
       "VALUES ('w','COZINHA','2025-01-01T00:05:00.000Z')");
  // A NULL retry_after means no backoff.
  EXPECT_EQ(*query_print_station_backoff(c, {"w", "BAR", "2025-01-01T00:00:00.000Z"}), false);
  // The retry time 00:05 is still ahead of now at 00:00, so the station is in backoff; at 00:06 in
  // the next call the time has passed and it is not.
  EXPECT_EQ(*query_print_station_backoff(c, {"w", "COZINHA", "2025-01-01T00:00:00.000Z"}), true);
  EXPECT_EQ(*query_print_station_backoff(c, {"w", "COZINHA", "2025-01-01T00:06:00.000Z"}), false);
}

TEST_F(RowReadersTest, StaffTotalsWithoutRowsAreZero) {
  auto items = query_staff_item_totals(c, {"s1", "2025-01-01T00:00:00.000Z", "2025-02-01T00:00:00.000Z"});
  ASSERT_TRUE(items.ok());
  // With no item rows the sums read 0, not NULL, so the integer fields can be filled.
  EXPECT_EQ(items->total_cents, 0);
  EXPECT_EQ(items->quantity, 0);

  exec(c,
       "INSERT INTO order_items (id, order_id, description, quantity, unit_price_cents, total_cents, "
       "kitchen_status, created_at, updated_at, staff_user_id) VALUES "
       "('i1','o1','A',2,500,1000,'ENTREGUE','2025-01-05T00:00:00.000Z','t','s1'),"
       "('i2','o1','B',1,700,700,'CANCELADO','2025-01-05T00:00:00.000Z','t','s1'),"
       "('i3','o1','C',1,300,300,'PENDENTE','2025-02-05T00:00:00.000Z','t','s1')");
  items = query_staff_item_totals(c, {"s1", "2025-01-01T00:00:00.000Z", "2025-02-01T00:00:00.000Z"});
  ASSERT_TRUE(items.ok());
  // Only i1 counts: i2 is CANCELADO, and i3 was created 2025-02-05, outside the window that ends
  // 2025-02-01. That leaves 1000 cents and quantity 2.
  EXPECT_EQ(items->total_cents, 1000);
  EXPECT_EQ(items->quantity, 2);

  // The bounds 'a' and 'b' select no payment, so both payment totals fall back to 0.
  auto pays = query_staff_payment_totals(c, {"s1", "a", "b"});
  ASSERT_TRUE(pays.ok());
  EXPECT_EQ(pays->amount_cents, 0);
  EXPECT_EQ(pays->count, 0);
}

TEST_F(RowReadersTest, OrderReadsByPosition) {
  insert_arena(c, "a1");
  exec(c,
       "INSERT INTO orders (id, arena_id, code, table_id, customer_name, status, opened_at, updated_at) "
       "VALUES ('o1','a1',12,'t1','Bia','ABERTA','2025-01-01T10:00:00.000Z','2025-01-01T11:00:00.000Z')");
  // The reader maps each column by position into the struct; closed_at was never set, so it comes
  // back as an empty optional.
  auto upd = query_order_for_update(c, {"o1"});
  ASSERT_TRUE(upd.ok()) << upd.error().message;
  EXPECT_EQ(upd->customer_name, "Bia");
  EXPECT_EQ(upd->status, "ABERTA");
  EXPECT_FALSE(upd->closed_at.has_value());
  EXPECT_EQ(upd->code, 12);
  EXPECT_EQ(upd->arena_id, "a1");
  EXPECT_EQ(upd->table_id, std::optional<std::string>("t1"));

  // The open order of table t1 in arena a1 is o1, returned with the updated_at that was written.
  auto open = query_open_order_of_table(c, {"a1", "t1"});
  ASSERT_TRUE(open.ok()) << open.error().message;
  EXPECT_EQ(open->id, "o1");
  EXPECT_EQ(open->updated_at, "2025-01-01T11:00:00.000Z");

  auto detail = query_order_detail_row(c, {"o1", "a1"});
  ASSERT_TRUE(detail.ok());
  EXPECT_EQ(detail->table_id, std::optional<std::string>("t1"));
  // The detail read is scoped by arena: the right order id with another arena gives no rows.
  EXPECT_TRUE(query_order_detail_row(c, {"o1", "other"}).error().no_rows());

  auto sca = query_order_status_code_arena(c, {"o1"});
  ASSERT_TRUE(sca.ok());
  EXPECT_EQ(sca->status, "ABERTA");
  EXPECT_EQ(sca->code, 12);
  EXPECT_EQ(sca->arena_id, "a1");
}

TEST_F(RowReadersTest, BookingReads) {
  exec(c, "INSERT INTO courts (id, arena_id, name, created_at) VALUES ('c1','a1','Quadra 1','t')");
  exec(c,
       "INSERT INTO bookings (id, arena_id, court_id, customer_name, date, start_hour, duration_hours, "
       "price_cents, created_at, updated_at) VALUES ('b1','a1','c1','Caio','2025-01-02',18,2,16000,'t','t')");
  // The slot joins the court's name onto the booking; the status was not inserted, so CONFIRMADO
  // is the column value the booking holds.
  auto slot = query_booking_court_slot(c, {"b1"});
  ASSERT_TRUE(slot.ok()) << slot.error().message;
  EXPECT_EQ(slot->court_name, "Quadra 1");
  EXPECT_EQ(slot->start_hour, 18);
  EXPECT_EQ(slot->duration_hours, 2);
  EXPECT_EQ(slot->price_cents, 16000);
  EXPECT_EQ(slot->status, "CONFIRMADO");

  auto upd = query_booking_for_update(c, {"b1"});
  ASSERT_TRUE(upd.ok()) << upd.error().message;
  // students_json '[]' and payment_method 'PRESENCIAL' come from the bookings defaults, which the
  // schema test pins.
  EXPECT_EQ(upd->students_json, "[]");
  EXPECT_EQ(upd->date, "2025-01-02");
  EXPECT_EQ(upd->payment_method, "PRESENCIAL");
}

TEST_F(RowReadersTest, ArenaRecordReader) {
  insert_arena(c, "a1");
  // This reader takes the bare id instead of a braced list and returns a record indexed by column
  // name.
  auto arena = query_arena_record(c, "a1");
  ASSERT_TRUE(arena.ok()) << arena.error().message;
  EXPECT_EQ((*arena)["id"], "a1");
  auto missing = query_arena_record(c, "zz");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "Query returned no rows");
}

TEST_F(RowReadersTest, ParameterCountMismatchFailsBeforeRunning) {
  // query_product_sale_fields needs two parameters and gets one. The count is checked before the
  // statement runs, so the absent product p1 gives ParamCount, not no rows.
  auto r = query_product_sale_fields(c, {"p1"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::ParamCount);
  EXPECT_EQ(r.error().message, "Wrong number of parameters passed to query. Got 1, needed 2");

  // A reader with no parameters refuses an extra one in the same way.
  auto extra = query_arena_count(c, {"x"});
  ASSERT_FALSE(extra.ok());
  EXPECT_EQ(extra.error().message, "Wrong number of parameters passed to query. Got 1, needed 0");
}

// The readers' columns are strict: a prepared statement whose columns hold
// other storage classes fails with the column-type text.
TEST_F(RowReadersTest, StrictColumnTypes) {
  // A statement from `prepare` stands in for the connection, so a reader can be fed columns of any
  // chosen storage class. Here a NULL lands where status must be text.
  auto null_text = prepare("SELECT NULL AS status, 'a1' AS arena_id");
  auto r1 = query_order_status_arena(null_text, {});
  ASSERT_FALSE(r1.ok());
  EXPECT_EQ(r1.error().message, "Invalid column type Null at index: 0, name: status");

  // A real value where an integer count is read fails with the ColumnType kind; the column name in
  // the message is the select expression's text.
  auto real_int = prepare("SELECT 1.5");
  auto r2 = query_arena_count(real_int, {});
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error().kind, ErrorKind::ColumnType);
  EXPECT_EQ(r2.error().message, "Invalid column type Real at index: 0, name: 1.5");

  auto text_int = prepare("SELECT 'x', 'y'");
  // Text where this reader needs an integer column; only the error kind is checked.
  auto r3 = query_table_by_token(text_int, {});
  ASSERT_FALSE(r3.ok());
  EXPECT_EQ(r3.error().kind, ErrorKind::ColumnType);

  auto too_few = prepare("SELECT 'only'");
  // One column where the reader also reads index 1 gives the index error, not a type error.
  auto r4 = query_order_status_arena(too_few, {});
  ASSERT_FALSE(r4.ok());
  EXPECT_EQ(r4.error().message, "Invalid column index: 1");
}

TEST_F(RowReadersTest, StatementCanRunAgainAfterAnOutcome) {
  insert_arena(c, "a1");
  // The statement is built from the reader's own sql text, so both calls below share one compiled
  // statement.
  auto st = prepare(query_arena_name_slug.sql);
  EXPECT_TRUE(query_arena_name_slug(st, {"zz"}).error().no_rows());
  // The earlier no-rows outcome left the statement ready to run again: new parameters bind and the
  // row for a1 is read.
  auto again = query_arena_name_slug(st, {"a1"});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->slug, "slug-a1");
}

}  // namespace
}  // namespace kv
