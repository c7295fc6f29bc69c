/*
 * Checks that an outbox operation is written in the same transaction as the change it records, so
 * a failed enqueue also undoes the change. It also checks that operations keep call order, get
 * distinct version-4 UUID ids, store sorted-key JSON with millisecond UTC times, and are counted
 * by pending_outbox_count. The fixed clock and fixed random test helpers pin the timestamps and
 * ids so that rows can be compared exactly.
 */
#include "store/outbox.h"

#include <gtest/gtest.h>

#include <regex>

#include "fixed_clock.h"
#include "record_test_db.h"

namespace kv {
namespace {

using testing::open_record_db;

// Gives -1 after recording a failure when the query fails, so a broken count never matches an
// expected real count.
int64_t count(sql::Connection& c, const std::string& table) {
  auto n = c.query_row<int64_t>("SELECT COUNT(*) FROM " + table, {}, [](const sql::Row& r) { return r.get<int64_t>(0); });
  EXPECT_TRUE(n.ok());
  return n.ok() ? *n : -1;
}

// A writer as the API bodies are written: its change, then its operation,
// in one transaction.
Status rename_court(sql::Connection& c, const std::string& id, const std::string& name) {
  // KV_ASSIGN and KV_TRY return on the first error without reaching commit, and the failed-enqueue
  // test shows this leaves the UPDATE undone and no transaction open.
  KV_ASSIGN(sql::Transaction tx, sql::Transaction::begin(c));
  KV_TRY(c.execute("UPDATE courts SET name = ?1 WHERE id = ?2", {name, id}));
  KV_TRY(enqueue_outbox_op(tx, "court", id, "upsert", nlohmann::json{{"id", id}, {"name", name}}));
  return tx.commit();
}

TEST(Outbox, QueuesWithTheChange) {
  sql::Connection c = open_record_db();
  ASSERT_TRUE(c.execute("INSERT INTO courts(id, arena_id, name, created_at) VALUES ('c1', 'a', 'Quadra', 'x')").ok());
  // With the clock fixed, created_at is the pinned instant written with milliseconds, as ".000Z".
  testing::FixedClock clock("2025-03-07T14:05:09Z");
  ASSERT_TRUE(rename_court(c, "c1", "Quadra Nova").ok());
  auto row = c.query_row<std::string>(
      "SELECT entity || '|' || entity_id || '|' || action || '|' || payload_json || '|' || created_at || '|' || "
      "retries || '|' || COALESCE(last_error, 'null') FROM sync_outbox",
      {}, [](const sql::Row& r) { return r.get<std::string>(0); });
  ASSERT_TRUE(row.ok());
  // The payload keys come out sorted, retries starts at 0, and last_error is NULL, shown here as
  // the COALESCE text "null".
  EXPECT_EQ(*row, "court|c1|upsert|{\"id\":\"c1\",\"name\":\"Quadra Nova\"}|2025-03-07T14:05:09.000Z|0|null");
}

TEST(Outbox, FailedEnqueueLeavesNeitherChangeNorOperation) {
  sql::Connection c = open_record_db();
  ASSERT_TRUE(c.execute("INSERT INTO courts(id, arena_id, name, created_at) VALUES ('c1', 'a', 'Quadra', 'x')").ok());
  testing::FixedRandom same_ids(0x5a);  // every op_id is the same: the second insert collides
  ASSERT_TRUE(rename_court(c, "c1", "Primeiro").ok());
  // The UPDATE of this second rename has already run when its outbox insert fails on the repeated
  // op_id.
  auto failed = rename_court(c, "c1", "Segundo");
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().message.find("UNIQUE constraint failed: sync_outbox.op_id"), std::string::npos)
      << failed.error().message;
  // Only the first rename's operation and name survive, so the failed UPDATE was rolled back with
  // its enqueue.
  EXPECT_EQ(count(c, "sync_outbox"), 1);
  auto name = c.query_row<std::string>("SELECT name FROM courts", {}, [](const sql::Row& r) { return r.get<std::string>(0); });
  EXPECT_EQ(*name, "Primeiro");
  EXPECT_FALSE(c.in_transaction());
}

TEST(Outbox, OperationsKeepCallOrderAndDistinctIds) {
  sql::Connection c = open_record_db();
  auto tx = sql::Transaction::begin(c);
  ASSERT_TRUE(tx.ok());
  // Both enqueues are given the connection rather than the transaction, yet they land in the open
  // transaction and commit together.
  auto a = enqueue_outbox_op(c, "order", "o1", "create", nlohmann::json{{"b", 1}, {"a", {1, 2}}, {"c", "ção"}});
  auto b = enqueue_outbox_op(c, "orderItem", "i1", "create", nlohmann::json::object());
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(tx->commit().ok());
  EXPECT_NE(*a, *b);
  // A lower-case UUID with version digit 4 and a variant digit of 8, 9, a or b.
  std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(*a, uuid)) << *a;
  auto rows = c.query_map<std::string>("SELECT op_id || '|' || payload_json || '|' || created_at FROM sync_outbox ORDER BY seq",
                                       {}, [](const sql::Row& r) { return r.get<std::string>(0); });
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 2u);
  // op_id is the first 36 characters of each row, and ordering by seq gives call order.
  EXPECT_EQ((*rows)[0].substr(0, 36), *a);
  EXPECT_EQ((*rows)[1].substr(0, 36), *b);
  // Keys are sorted ("b" written first comes after "a"), and non-ASCII text stays as raw UTF-8,
  // not escaped.
  EXPECT_NE((*rows)[0].find("|{\"a\":[1,2],\"b\":1,\"c\":\"ção\"}|"), std::string::npos) << (*rows)[0];
  EXPECT_TRUE(std::regex_search((*rows)[1], std::regex(R"(\|\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"))) << (*rows)[1];
}

TEST(Outbox, PendingCount) {
  LocalDb db(open_record_db(), ":memory:", "/nonexistent");
  EXPECT_EQ(pending_outbox_count(db), 0);
  ASSERT_TRUE(db.with([](sql::Connection& c) {
                  return enqueue_outbox_op(c, "tableAlert", "t1", "resolve", nlohmann::json::object());
                }).ok());
  EXPECT_EQ(pending_outbox_count(db), 1);
  // The exception passes out of with() unchanged, and afterwards the test expects the pending
  // count to read 0 rather than 1.
  EXPECT_THROW((void)db.with([](sql::Connection&) -> Status { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_EQ(pending_outbox_count(db), 0);
}

}  // namespace
}  // namespace kv
