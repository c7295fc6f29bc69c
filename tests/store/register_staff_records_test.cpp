/*
 * Tests the record readers for cash registers, booking order summaries, table summaries, staff
 * users and open time clocks, on an in-memory store with the full schema. Each reader gives a JSON
 * object with camelCase keys, and a missing row comes back as an error whose no_rows() is true,
 * kept apart from other read errors. The statement readers take a statement prepared once from the
 * exported SQL text, plus positional parameters.
 */
#include "store/register_staff_records.h"

#include <gtest/gtest.h>

#include "record_test_db.h"
#include "store/value_readers.h"

namespace kv {
namespace {

using nlohmann::json;
using testing::exec;

class RegisterStaffRecordsTest : public testing::RecordStatementTest {};

TEST_F(RegisterStaffRecordsTest, OpenShiftThenNewestShift) {
  // With no shifts for the arena, the result is a no-row error, not an empty object.
  auto none = query_cash_register_record(c, "a1");
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().no_rows());

  exec(c,
       "INSERT INTO cash_registers (id, arena_id, status, opening_cents, closing_cents, notes, opened_at, "
       "closed_at) VALUES ('r1','a1','FECHADO',1000,5000,'','2025-01-01T10:00:00.000Z','2025-01-01T20:00:00.000Z'),"
       "('r2','a1','FECHADO',2000,7000,'','2025-01-02T10:00:00.000Z','2025-01-02T20:00:00.000Z')");
  // With every shift closed, the newest by opened_at is returned: r2 from 2025-01-02 over r1.
  auto newest = query_cash_register_record(c, "a1");
  ASSERT_TRUE(newest.ok()) << newest.error().message;
  EXPECT_EQ((*newest)["id"], "r2");
  // No shift is ABERTO, so the open-shift loader finds no row.
  EXPECT_TRUE(load_open_cash_register(c, "a1").error().no_rows());

  exec(c,
       "INSERT INTO cash_registers (id, arena_id, status, opening_cents, opened_at) "
       "VALUES ('r0','a1','ABERTO',500,'2024-12-31T10:00:00.000Z')");
  // The open shift r0 is returned even though its opened_at is older than both closed ones.
  auto open = query_cash_register_record(c, "a1");
  ASSERT_TRUE(open.ok());
  // Keys are sorted, and columns left unset (closing cents and closedAt) come out as null.
  EXPECT_EQ(open->dump(),
            R"({"arenaId":"a1","closedAt":null,"closingCents":null,"id":"r0","notes":"","openedAt":)"
            R"("2024-12-31T10:00:00.000Z","openingCents":500,"status":"ABERTO"})");
  EXPECT_EQ((*load_open_cash_register(c, "a1"))["id"], "r0");

  auto closed = load_cash_register_by_id(c, "r1");
  ASSERT_TRUE(closed.ok());
  // The by-id record has seven keys and leaves out arenaId.
  EXPECT_EQ(closed->size(), 7u);
  EXPECT_EQ(closed->find("arenaId"), closed->end());
  EXPECT_EQ((*closed)["status"], "FECHADO");
  EXPECT_EQ((*closed)["closingCents"], 5000);
  EXPECT_EQ((*closed)["closedAt"], "2025-01-01T20:00:00.000Z");
}

TEST_F(RegisterStaffRecordsTest, FirstReadErrorOtherThanNoRowIsPassedOn) {
  exec(c,
       "INSERT INTO cash_registers (id, arena_id, status, opening_cents, opened_at) "
       "VALUES ('r0','a1','ABERTO',5.5,'2024-12-31T10:00:00.000Z'),"
       "       ('r1','a1','FECHADO',100,'2024-12-30T10:00:00.000Z')");
  auto r = query_cash_register_record(c, "a1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::ColumnType);
}

TEST_F(RegisterStaffRecordsTest, BookingOrderSummaryAndTableSummary) {
  exec(c,
       "INSERT INTO orders (id, arena_id, code, table_id, opened_at, updated_at) VALUES "
       "('o1','a1',4,NULL,'t','t'), ('o2','a1',5,'t9','t','t'), ('o3','a1',6,'t1','t','t')");
  exec(c, "INSERT INTO tables_map (id, arena_id, number, label, area, created_at) VALUES ('t1','a1',1,'Mesa 1','DECK','t')");
  // Orders whose table id is in this index get that record as "table".
  RecordIndex tables{{"t1", json{{"id", "t1"}}}};
  auto st = prepare(kBookingOrderSummarySql);
  auto o1 = query_booking_order_summary(st, {"o1"}, tables);
  ASSERT_TRUE(o1.ok());
  // The status ABERTA is the schema default, and a NULL table_id gives null for both tableId and
  // table.
  EXPECT_EQ(o1->dump(), R"({"code":4,"id":"o1","status":"ABERTA","table":null,"tableId":null})");
  auto o2 = query_booking_order_summary(st, {"o2"}, tables);
  ASSERT_TRUE(o2.ok());
  EXPECT_EQ((*o2)["tableId"], "t9");
  // t9 is not in the index, so tableId is kept while table is null.
  EXPECT_TRUE((*o2)["table"].is_null());
  EXPECT_EQ((*query_booking_order_summary(st, {"o3"}, tables))["table"]["id"], "t1");
  // An unknown order id gives a no-row error.
  EXPECT_TRUE(query_booking_order_summary(st, {"zz"}, tables).error().no_rows());

  auto ts = prepare(kTableSummarySql);
  auto t1 = query_table_number_label_area(ts, {"t1"});
  ASSERT_TRUE(t1.ok());
  // The table summary holds only number, label and area.
  EXPECT_EQ(t1->dump(), R"({"area":"DECK","label":"Mesa 1","number":1})");
}

TEST_F(RegisterStaffRecordsTest, StaffUserRecordNeverCarriesPassword) {
  exec(c,
       "INSERT INTO staff_users (id, arena_id, name, username, password_hash, role, active, created_at, "
       "updated_at) VALUES ('s1','a1','Ana','ana','salt:hash','RECEPCIONISTA',0,'t','u')");
  auto st = prepare(kStaffUserRecordSql);
  auto wrong = query_staff_user_record(st, {"s1"});
  ASSERT_FALSE(wrong.ok());
  // The staff user statement needs both the user id and the arena id, and the SQL layer refuses
  // one parameter with this message.
  EXPECT_EQ(wrong.error().message, "Wrong number of parameters passed to query. Got 1, needed 2");
  auto user = query_staff_user_record(st, {"s1", "a1"});
  ASSERT_TRUE(user.ok()) << user.error().message;
  // Eleven keys, with the stored active value 0 read as false.
  EXPECT_EQ(user->size(), 11u);
  EXPECT_EQ((*user)["active"], false);
  EXPECT_EQ((*user)["role"], "RECEPCIONISTA");
  // No key or value mentions the password, and the stored "salt:hash" text is absent.
  EXPECT_EQ(user->dump().find("hash"), std::string::npos);
  EXPECT_EQ(user->dump().find("password"), std::string::npos);
  // The right id in another arena gives no row.
  EXPECT_TRUE(query_staff_user_record(st, {"s1", "a2"}).error().no_rows());
}

TEST_F(RegisterStaffRecordsTest, OpenTimeClockIsTheNewest) {
  exec(c,
       "INSERT INTO staff_time_clocks (id, arena_id, staff_user_id, clock_in_at, clock_out_at, notes, "
       "created_at, updated_at) VALUES "
       "('k1','a1','s1','2025-01-01T08:00:00.000Z',NULL,'a','t','t'),"
       "('k2','a1','s1','2025-01-02T08:00:00.000Z',NULL,'b','t','t'),"
       "('k3','a1','s1','2025-01-03T08:00:00.000Z','2025-01-03T12:00:00.000Z','c','t','t')");
  auto st = prepare(kOpenTimeClockSql);
  auto open = query_open_time_clock(st, {"s1"});
  ASSERT_TRUE(open.ok());
  // Only clocks with no clock_out_at are open. k2 is the newest of those, while k3 is newer but
  // closed, and the record holds only id, clockInAt and notes.
  EXPECT_EQ(open->dump(), R"({"clockInAt":"2025-01-02T08:00:00.000Z","id":"k2","notes":"b"})");
  // A staff user with no open clock gives a no-row error.
  EXPECT_TRUE(query_open_time_clock(st, {"s2"}).error().no_rows());
}

}  // namespace
}  // namespace kv
