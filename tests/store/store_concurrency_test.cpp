// The store beside other connections: writes wait for another connection's
// write lock under the busy timeout; pure reads run on read-only connections
// that neither wait for a write under way nor see half of it; statements are
// compiled once per connection and outlive nothing they should not.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "store/local_db.h"
#include "store/open_local_db.h"
#include "store/sqlite.h"
#include "temp_dir.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

Result<int64_t> meta_count(sql::Connection& c) {
  return c.query_row<int64_t>("SELECT COUNT(*) FROM sync_meta WHERE key LIKE 'probe%'", {},
                              [](const sql::Row& r) { return r.get<int64_t>(0); });
}

class StoreConcurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_local_db(dir_.path());
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    db_ = *opened;
  }
  void TearDown() override { db_ = LocalDb(); }

  testing::TempDir dir_;
  LocalDb db_;
};

TEST_F(StoreConcurrency, AWriteThatReadsFirstWaitsForAnotherConnectionsWriteLock) {
  auto other = sql::Connection::open(db_.db_path().string());
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other->execute_batch("BEGIN IMMEDIATE; INSERT INTO sync_meta(key, value) VALUES ('probe-a', '1');").ok());
  auto writing = std::async(std::launch::async, [this] {
    return db_.with([](sql::Connection& c) -> Status {
      KV_ASSIGN(auto tx, sql::Transaction::begin(c));
      KV_ASSIGN(int64_t before, meta_count(c));  // a read first, as the bodies do
      KV_TRY(c.execute("INSERT INTO sync_meta(key, value) VALUES ('probe-b', ?1)", {std::to_string(before)}));
      return tx.commit();
    });
  });
  std::this_thread::sleep_for(700ms);
  ASSERT_TRUE(other->execute_batch("COMMIT;").ok());
  auto written = writing.get();
  ASSERT_TRUE(written.ok()) << written.error().message;
  EXPECT_EQ(*db_.read(meta_count), 2);
}

TEST_F(StoreConcurrency, ReadsNeitherWaitForAWriteUnderWayNorSeeHalfOfIt) {
  ASSERT_GT(db_.reader_count(), 1u);
  std::promise<void> written_half, may_finish;
  auto writing = std::async(std::launch::async, [&] {
    return db_.with([&](sql::Connection& c) -> Status {
      KV_ASSIGN(auto tx, sql::Transaction::begin(c));
      KV_TRY(c.execute("INSERT INTO sync_meta(key, value) VALUES ('probe-1', 'x')"));
      written_half.set_value();
      may_finish.get_future().wait();
      KV_TRY(c.execute("INSERT INTO sync_meta(key, value) VALUES ('probe-2', 'x')"));
      return tx.commit();
    });
  });
  written_half.get_future().wait();
  // The writer holds the store lock and its transaction: reads go on, side
  // by side, and see the store as it was.
  auto first = std::async(std::launch::async, [this] { return db_.read(meta_count); });
  auto second = std::async(std::launch::async, [this] { return db_.read(meta_count); });
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(*first.get(), 0);
  EXPECT_EQ(*second.get(), 0);
  may_finish.set_value();
  ASSERT_TRUE(writing.get().ok());
  EXPECT_EQ(*db_.read(meta_count), 2);
}

TEST_F(StoreConcurrency, AReadCannotWrite) {
  auto wrote = db_.read([](sql::Connection& c) { return c.execute("DELETE FROM sync_meta"); });
  ASSERT_FALSE(wrote.ok());
  EXPECT_NE(wrote.error().message.find("readonly"), std::string::npos) << wrote.error().message;
  EXPECT_GT(*db_.with([](sql::Connection& c) {
    return c.query_row<int64_t>("SELECT COUNT(*) FROM sync_meta", {}, [](const sql::Row& r) { return r.get<int64_t>(0); });
  }), 0);
}

TEST_F(StoreConcurrency, AThrowingReadBreaksTheStoreLikeAThrowingWrite) {
  EXPECT_THROW((void)db_.read([](sql::Connection&) -> Status { throw std::runtime_error("boom"); }),
               std::runtime_error);
  auto after = db_.read(meta_count);
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().message, kLockPoisonedText);
}

TEST(StatementReuse, AStatementIsCompiledOncePerConnectionAndMayOutliveIt) {
  auto conn = sql::Connection::open(":memory:");
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->execute_batch("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2);").ok());
  const std::string text = "SELECT a FROM t WHERE a = ?1";
  sqlite3_stmt* first = nullptr;
  {
    auto st = conn->prepare(text);
    ASSERT_TRUE(st.ok());
    first = st->handle();
    auto one = st->query_row<int64_t>({1}, [](const sql::Row& r) { return r.get<int64_t>(0); });
    EXPECT_EQ(*one, 1);
  }
  auto again = conn->prepare(text);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->handle(), first);  // handed back reset, without the old values
  EXPECT_EQ(sqlite3_bind_parameter_count(again->handle()), 1);
  auto two = again->query_row<int64_t>({2}, [](const sql::Row& r) { return r.get<int64_t>(0); });
  EXPECT_EQ(*two, 2);
  // Taken twice at once: two statements.
  auto other = conn->prepare(text);
  ASSERT_TRUE(other.ok());
  EXPECT_NE(other->handle(), again->handle());
  // The connection goes first; the statements still held are finalized when let go.
  *conn = sql::Connection();
}

}  // namespace
}  // namespace kv
