/*
 * Tests the key–value sync_meta table and three readers built on the record schema: the active
 * arena, the signed-in staff id and the next order code. SyncMeta tests wrap a fresh database in
 * LocalDb, whose with() runs a callback under its lock. The other tests drive a raw connection
 * directly. A throw inside with() leaves the lock unusable: every later LocalDb call fails with
 * one fixed message, and sync_meta_value turns that failure into nullopt.
 */
#include "store/sync_meta.h"

#include <gtest/gtest.h>

#include "record_test_db.h"
#include "store/active_arena.h"
#include "store/order_code.h"
#include "store/staff_session.h"

namespace kv {
namespace {

using testing::exec;
using testing::open_record_db;

// Each call opens a new record-schema database, so tests share no state; the two paths are fixed
// values the tests never touch.
LocalDb memory_store() { return LocalDb(open_record_db(), ":memory:", "/nonexistent"); }

// Binds id to ?1 three times, so one string fills id, name and slug and keeps each arena unique.
void add_arena(sql::Connection& c, const std::string& id, const std::string& created, const std::string& updated) {
  exec(c, "INSERT INTO arenas(id, name, slug, created_at, updated_at) VALUES (?1, ?1, ?1, ?2, ?3)",
       {id, created, updated});
}

TEST(SyncMeta, QueryAndUpsert) {
  LocalDb db = memory_store();
  auto missing = query_sync_meta(db, "remote_url");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  ASSERT_TRUE(upsert_sync_meta(db, "remote_url", "http://127.0.0.1:1").ok());
  // The second write replaces the value for the key instead of adding a row.
  ASSERT_TRUE(upsert_sync_meta(db, "remote_url", "http://127.0.0.1:2").ok());
  EXPECT_EQ(sync_meta_value(db, "remote_url"), "http://127.0.0.1:2");
  // An empty value is stored and read back as "", not as absent.
  ASSERT_TRUE(upsert_sync_meta(db, "remote_staff_cookie", "").ok());
  EXPECT_EQ(sync_meta_value(db, "remote_staff_cookie"), "");
}

TEST(SyncMeta, DefaultsNeverOverwrite) {
  LocalDb db = memory_store();
  ASSERT_TRUE(upsert_sync_meta(db, "mode", "offline").ok());
  // Defaults fill only absent keys: the preset mode survives, and the client_id made on the first
  // call is unchanged by the second.
  ASSERT_TRUE(db.with([](sql::Connection& c) { return ensure_sync_meta_defaults(c); }).ok());
  std::string client = *sync_meta_value(db, "client_id");
  ASSERT_TRUE(db.with([](sql::Connection& c) { return ensure_sync_meta_defaults(c); }).ok());
  EXPECT_EQ(sync_meta_value(db, "mode"), "offline");
  EXPECT_EQ(sync_meta_value(db, "client_id"), client);
  EXPECT_EQ(client.rfind("desktop-", 0), 0u);
  // The id is the 8-character "desktop-" prefix followed by 36 further characters.
  EXPECT_EQ(client.size(), 8u + 36u);
}

TEST(SyncMeta, BrokenLockAndFailingStatement) {
  LocalDb db = memory_store();
  // The exception reaches the caller, and from then on the lock counts as interrupted for every
  // later call on this LocalDb.
  EXPECT_THROW((void)db.with([](sql::Connection&) -> Status { throw std::logic_error("x"); }), std::logic_error);
  auto q = query_sync_meta(db, "mode");
  ASSERT_FALSE(q.ok());
  EXPECT_EQ(q.error().message, "Lock do banco local interrompido");
  auto u = upsert_sync_meta(db, "mode", "hybrid");
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(u.error().message, "Lock do banco local interrompido");
  EXPECT_EQ(sync_meta_value(db, "mode"), std::nullopt);

  // This connection has no schema, so the reader passes the SQLite error text through unchanged.
  auto bare = sql::Connection::open(":memory:");
  ASSERT_TRUE(bare.ok());
  LocalDb empty(std::move(bare).value(), ":memory:", "/nonexistent");
  auto no_table = query_sync_meta(empty, "mode");
  ASSERT_FALSE(no_table.ok());
  EXPECT_EQ(no_table.error().message, "no such table: sync_meta");
}

TEST(ActiveArena, StoredArenaWhileItExistsElseMostRecentlyUpdated) {
  sql::Connection c = open_record_db();
  auto none = resolve_active_arena_id(c);
  ASSERT_FALSE(none.ok());
  // The Portuguese prefix wraps the underlying no-rows message.
  EXPECT_EQ(none.error().message, "Arena não encontrada no banco local: Query returned no rows");

  add_arena(c, "old", "2024-01-01T00:00:00.000Z", "2024-06-01T00:00:00.000Z");
  add_arena(c, "b-late", "2024-03-01T00:00:00.000Z", "2025-01-01T00:00:00.000Z");
  add_arena(c, "a-early", "2024-02-01T00:00:00.000Z", "2025-01-01T00:00:00.000Z");
  // a-early and b-late tie on updated_at 2025-01-01; a-early was created earlier (2024-02-01) and
  // wins, and "old" loses on its older updated_at.
  EXPECT_EQ(*resolve_active_arena_id(c), "a-early");  // equal updated_at: earlier created wins

  exec(c, "INSERT INTO sync_meta(key, value) VALUES ('active_arena_id', 'old')");
  // A stored id wins while that arena row exists, even though it is not the most recently updated.
  EXPECT_EQ(*resolve_active_arena_id(c), "old");
  exec(c, "UPDATE sync_meta SET value = 'gone' WHERE key = 'active_arena_id'");
  // A stored id with no matching arena falls back to the most-recent rule.
  EXPECT_EQ(*resolve_active_arena_id(c), "a-early");
  // The stored id is never rewritten here.
  auto stored = c.query_row<std::string>("SELECT value FROM sync_meta WHERE key = 'active_arena_id'", {},
                                         [](const sql::Row& r) { return r.get<std::string>(0); });
  EXPECT_EQ(*stored, "gone");
}

TEST(StaffSession, SetGetAndSignOut) {
  sql::Connection c = open_record_db();
  EXPECT_EQ(get_current_staff_id(c), std::nullopt);
  ASSERT_TRUE(set_current_staff_id(c, "u1").ok());
  EXPECT_EQ(get_current_staff_id(c), "u1");
  ASSERT_TRUE(set_current_staff_id(c, "u2").ok());
  EXPECT_EQ(get_current_staff_id(c), "u2");
  ASSERT_TRUE(set_current_staff_id(c, "").ok());
  // The empty id removed the row, so reading finds nothing.
  EXPECT_EQ(get_current_staff_id(c), std::nullopt);
  auto rows = c.query_row<int64_t>("SELECT COUNT(*) FROM sync_meta", {}, [](const sql::Row& r) { return r.get<int64_t>(0); });
  EXPECT_EQ(*rows, 0);  // an empty id deletes the row
  ASSERT_TRUE(set_current_staff_id(c, "u3").ok());
  // nullopt clears the session the same way the empty id does.
  ASSERT_TRUE(set_current_staff_id(c, std::nullopt).ok());
  EXPECT_EQ(get_current_staff_id(c), std::nullopt);
  // An empty stored value counts as signed out.
  exec(c, "INSERT INTO sync_meta(key, value) VALUES ('current_staff_id', '')");
  EXPECT_EQ(get_current_staff_id(c), std::nullopt);
}

TEST(OrderCode, RunsOverAllArenas) {
  sql::Connection c = open_record_db();
  // With no orders the first code is 1.
  EXPECT_EQ(next_order_code(c), 1);
  exec(c, "INSERT INTO orders(id, arena_id, code, opened_at, updated_at) VALUES ('o1', 'a', 7, 'x', 'x'), "
          "('o2', 'b', 41, 'x', 'x')");
  // The highest code across every arena (41, in arena b) plus one gives 42; codes are not counted
  // per arena.
  EXPECT_EQ(next_order_code(c), 42);
  exec(c, "DROP TABLE orders");
  // A missing orders table also gives 1 instead of an error.
  EXPECT_EQ(next_order_code(c), 1);
}

}  // namespace
}  // namespace kv
