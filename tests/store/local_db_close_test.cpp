// Closing the store for the exit: it waits for the read and the write under
// way, then closes every connection (the log is copied into the database and
// removed) and answers an error to every later use; past its bound it
// touches nothing the work under way still uses.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "store/local_db.h"
#include "store/open_local_db.h"
#include "temp_dir.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

// Counts the probe rows. The close tests use it both as the work under way and as a later use that
// must be refused.
Result<int64_t> probes(sql::Connection& c) {
  return c.query_row<int64_t>("SELECT COUNT(*) FROM sync_meta WHERE key LIKE 'probe%'", {},
                              [](const sql::Row& r) { return r.get<int64_t>(0); });
}

Status add_probe(sql::Connection& c, const std::string& key) {
  KV_TRY(c.execute("INSERT INTO sync_meta(key, value) VALUES (?1, 'x')", {key}));
  return {};
}

// Each test opens a store in its own temporary folder and writes one probe row, so the -wal file
// exists before close is tried. TearDown drops the store by assigning an empty LocalDb.
class StoreClose : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_local_db(dir_.path());
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    db_ = *opened;
    ASSERT_TRUE(db_.with([](sql::Connection& c) { return add_probe(c, "probe-0"); }).ok());
    ASSERT_TRUE(std::filesystem::exists(wal()));
  }
  void TearDown() override { db_ = LocalDb(); }

  std::filesystem::path wal() const { return db_.db_path().string() + "-wal"; }

  testing::TempDir dir_;
  LocalDb db_;
};

TEST_F(StoreClose, WaitsForTheWorkUnderWayThenRemovesTheLog) {
  std::promise<void> read_started, write_started;
  // The read and the write each signal their promise once inside the store and then hold it for
  // 100 ms, so close is called while both are under way.
  auto reading = std::async(std::launch::async, [&] {
    return db_.read([&](sql::Connection& c) -> Result<int64_t> {
      KV_ASSIGN(int64_t seen, probes(c));
      read_started.set_value();
      std::this_thread::sleep_for(100ms);
      return seen;
    });
  });
  auto writing = std::async(std::launch::async, [&] {
    return db_.with([&](sql::Connection& c) -> Status {
      KV_ASSIGN(auto tx, sql::Transaction::begin(c));
      KV_TRY(add_probe(c, "probe-1"));
      write_started.set_value();
      std::this_thread::sleep_for(100ms);
      return tx.commit();
    });
  });
  read_started.get_future().wait();
  write_started.get_future().wait();

  // close returns true because both finish well within the 5 s bound, and only after that are the
  // connections closed and the log removed.
  EXPECT_TRUE(db_.close(5s));
  auto read = reading.get();
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(*read, 1);
  EXPECT_TRUE(writing.get().ok());
  EXPECT_FALSE(std::filesystem::exists(wal()));

  // Every use from now on answers the error, without touching a connection.
  auto with = db_.with(probes);
  auto tried = db_.try_with(probes);
  auto till = db_.read(probes);
  auto report = db_.read(ReadPool::Reports, probes);
  ASSERT_TRUE(tried.has_value());
  // All four entry points, including try_with and the Reports pool, give kStoreClosedText once the
  // store is closed.
  for (const Result<int64_t>* use : {&with, &*tried, &till, &report}) {
    ASSERT_FALSE(use->ok());
    EXPECT_EQ(use->error().message, kStoreClosedText);
  }

  // The write under way is in the database file.
  db_ = LocalDb();
  auto reopened = open_local_db(dir_.path());
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(*reopened->with(probes), 2);
}

// Each case holds a write transaction or a read past close's 100 ms bound. close then reports
// false, and the held work still completes on its own connection.
TEST(StoreCloseBound, PastItLeavesTheWorkUnderWayItsConnection) {
  struct Case {
    const char* name;
    std::function<Status(const LocalDb&, const std::function<void()>&)> hold;
  };
  const Case cases[] = {
      {"a write", [](const LocalDb& db, const std::function<void()>& wait) {
         return db.with([&](sql::Connection& c) -> Status {
           KV_ASSIGN(auto tx, sql::Transaction::begin(c));
           wait();
           KV_TRY(add_probe(c, "probe-late"));
           return tx.commit();
         });
       }},
      {"a read", [](const LocalDb& db, const std::function<void()>& wait) {
         return db.read([&](sql::Connection& c) -> Status {
           wait();
           KV_ASSIGN(int64_t n, probes(c));
           // A count of exactly one probe shows that the held read still saw a consistent database
           // after close gave up.
           return n == 1 ? Status() : Status(Error("torn"));
         });
       }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    testing::TempDir dir;
    auto opened = open_local_db(dir.path());
    ASSERT_TRUE(opened.ok());
    LocalDb db = *opened;
    ASSERT_TRUE(db.with([](sql::Connection& c) { return add_probe(c, "probe-0"); }).ok());

    std::promise<void> started, may_go_on;
    auto holding = std::async(std::launch::async, [&] {
      return test.hold(db, [&] {
        started.set_value();
        may_go_on.get_future().wait();
      });
    });
    started.get_future().wait();
    EXPECT_FALSE(db.close(100ms));
    may_go_on.set_value();
    auto held = holding.get();
    EXPECT_TRUE(held.ok()) << held.error().message;
    // Closed for every later use; the log stays, safe, for the next open.
    auto after = db.with(probes);
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error().message, kStoreClosedText);
    // Since close gave up, the -wal file is left in place rather than folded into the database.
    EXPECT_TRUE(std::filesystem::exists(db.db_path().string() + "-wal"));
  }
}

TEST(StoreCloseInMemory, ClosesAndRefusesLikeAStoreOnAFile) {
  auto conn = sql::Connection::open(":memory:");
  ASSERT_TRUE(conn.ok());
  // An in-memory store has no files, yet its close and every later refusal behave the same as a
  // store on a file.
  LocalDb db(std::move(conn).value(), ":memory:", "");
  EXPECT_TRUE(db.close(1s));
  auto read = db.read([](sql::Connection& c) { return c.execute("SELECT 1"); });
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message, kStoreClosedText);
}

}  // namespace
}  // namespace kv
