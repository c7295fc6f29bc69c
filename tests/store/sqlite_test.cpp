/*
 * Tests the kv::sql wrapper over SQLite and two pieces built on it: the LocalDb lock and the clock
 * and random test hooks. Connection opens in-memory databases and runs statements through execute,
 * execute_batch, query_row, query_map and prepare. Row's typed getters read columns by index or
 * name, and every failure comes back as an error with a kind and message. Transaction rolls back
 * unless committed. LocalDb::with runs a body under a lock shared by copies and refuses all later
 * bodies once one throws.
 */
#include "store/sqlite.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "store/clock.h"
#include "store/local_db.h"

namespace kv::sql {
namespace {

// Each call opens its own empty database, since every ":memory:" open is separate.
Connection memory_db() {
  auto conn = Connection::open(":memory:");
  EXPECT_TRUE(conn.ok());
  return std::move(conn).value();
}

// The table name is joined into the SQL because a table name cannot be bound. The -1 on failure
// makes a later count comparison fail too.
int64_t count(Connection& c, const std::string& table) {
  auto n = c.query_row<int64_t>("SELECT COUNT(*) FROM " + table, {},
                                [](const Row& r) { return r.get<int64_t>(0); });
  EXPECT_TRUE(n.ok());
  return n.ok() ? *n : -1;
}

// Too few, too many and no parameters are all refused with ParamCount. The table stays empty
// afterwards, which shows nothing was run.
TEST(SqliteParams, WrongCountFailsBeforeRunning) {
  Connection c = memory_db();
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t (a TEXT, b TEXT)").ok());
  struct Case {
    std::vector<Param> params;
    const char* text;
  } cases[] = {
      {{"x"}, "Wrong number of parameters passed to query. Got 1, needed 2"},
      {{"x", "y", "z"}, "Wrong number of parameters passed to query. Got 3, needed 2"},
      {{}, "Wrong number of parameters passed to query. Got 0, needed 2"},
  };
  for (const auto& tc : cases) {
    auto r = c.execute("INSERT INTO t (a, b) VALUES (?1, ?2)", tc.params);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, tc.text);
    EXPECT_EQ(r.error().kind, ErrorKind::ParamCount);
  }
  EXPECT_EQ(count(c, "t"), 0);
  // nullptr binds SQL NULL and still counts as one of the two parameters.
  EXPECT_TRUE(c.execute("INSERT INTO t (a, b) VALUES (?1, ?2)", {"x", nullptr}).ok());
  EXPECT_EQ(count(c, "t"), 1);
}

// Each case selects one value and reads it with one getter. The expected text names the value's
// storage class, the column index and the column's alias.
TEST(SqliteRow, StrictStorageClasses) {
  Connection c = memory_db();
  struct Case {
    const char* select;
    std::function<Status(const Row&)> read;
    const char* error;  // nullptr: the read succeeds
  } cases[] = {
      {"SELECT NULL AS x", [](const Row& r) -> Status { KV_TRY(r.get<std::string>(0)); return {}; },
       "Invalid column type Null at index: 0, name: x"},
      {"SELECT 1.5 AS x", [](const Row& r) -> Status { KV_TRY(r.get<int64_t>(0)); return {}; },
       "Invalid column type Real at index: 0, name: x"},
      {"SELECT 7 AS x", [](const Row& r) -> Status { KV_TRY(r.get<std::string>(0)); return {}; },
       "Invalid column type Integer at index: 0, name: x"},
      {"SELECT 'a', 'b' AS y", [](const Row& r) -> Status { KV_TRY(r.get<int64_t>(1)); return {}; },
       "Invalid column type Text at index: 1, name: y"},
      {"SELECT x'00' AS x", [](const Row& r) -> Status { KV_TRY(r.get<std::string>(0)); return {}; },
       "Invalid column type Blob at index: 0, name: x"},
      {"SELECT 'a' AS x", [](const Row& r) -> Status { KV_TRY(r.get<std::optional<int64_t>>(0)); return {}; },
       "Invalid column type Text at index: 0, name: x"},
      {"SELECT 1 AS x", [](const Row& r) -> Status { KV_TRY(r.get<int64_t>(3)); return {}; },
       "Invalid column index: 3"},
      {"SELECT 1 AS x", [](const Row& r) -> Status { KV_TRY(r.get<int64_t>("nope")); return {}; },
       "Invalid column name: nope"},
      {"SELECT NULL AS x", [](const Row& r) -> Status {
         // Reading NULL as an optional string gives an empty optional, so a filled one counts as a
         // failure.
         KV_ASSIGN(auto v, r.get<std::optional<std::string>>(0));
         return v ? Status(Error("expected none")) : Status();
       }, nullptr},
      {"SELECT 0 AS x", [](const Row& r) -> Status {
         // A bool read by column name from integer 0 gives false.
         KV_ASSIGN(bool v, r.get<bool>("x"));
         return v ? Status(Error("expected false")) : Status();
       }, nullptr},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.select);
    // The getter's error passes out through KV_TRY as the outcome of query_row, so the message
    // compared is the getter's own.
    auto r = c.query_row<bool>(tc.select, {}, [&](const Row& row) -> Result<bool> {
      KV_TRY(tc.read(row));
      return true;
    });
    if (tc.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, tc.error);
    } else {
      EXPECT_TRUE(r.ok()) << r.error().message;
    }
  }
}

TEST(SqliteRow, NoRowIsItsOwnOutcome) {
  Connection c = memory_db();
  // WHERE 0 yields no row, so query_row returns the no-rows error instead of calling the mapper.
  auto r = c.query_row<int64_t>("SELECT 1 WHERE 0", {}, [](const Row& row) { return row.get<int64_t>(0); });
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().no_rows());
  EXPECT_EQ(r.error().message, "Query returned no rows");
}

TEST(SqliteRow, EmptyTextAndBlobKeepTheirClass) {
  Connection c = memory_db();
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t (v)").ok());
  // A zero-length blob and an empty string are bound; typeof shows each keeps its own storage
  // class instead of turning into NULL or the other class.
  ASSERT_TRUE(c.execute("INSERT INTO t VALUES (?1)", {Blob{}}).ok());
  ASSERT_TRUE(c.execute("INSERT INTO t VALUES (?1)", {std::string()}).ok());
  auto types = c.query_map<std::string>("SELECT typeof(v) FROM t ORDER BY rowid", {},
                                        [](const Row& r) { return r.get<std::string>(0); });
  ASSERT_TRUE(types.ok());
  EXPECT_EQ(*types, (std::vector<std::string>{"blob", "text"}));
}

TEST(SqliteStatement, FinishedReadDoesNotHoldTheDatabase) {
  // A statement kept alive after reading its first row must not keep a read
  // in progress: VACUUM refuses to run while one is.
  Connection c = memory_db();
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2), (3);").ok());
  auto st = c.prepare("SELECT v FROM t ORDER BY v");
  ASSERT_TRUE(st.ok());
  // Only the first of three rows is read. Afterwards the statement must not be left mid-read, or
  // the VACUUM below would fail.
  auto first = st->query_row<int64_t>({}, [](const Row& r) { return r.get<int64_t>(0); });
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, 1);
  auto vacuum = c.execute_batch("VACUUM");
  EXPECT_TRUE(vacuum.ok()) << vacuum.error().message;
  // The statement runs again from the start.
  auto again = st->query_row<int64_t>({}, [](const Row& r) { return r.get<int64_t>(0); });
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, 1);
}

TEST(SqliteTransaction, RolledBackWhenLeftUncommitted) {
  Connection c = memory_db();
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t (v INTEGER)").ok());
  {
    // The transaction is destroyed at the end of this block without a commit, which rolls back the
    // insert.
    auto tx = Transaction::begin(c);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(c.execute("INSERT INTO t VALUES (1)").ok());
    EXPECT_TRUE(c.in_transaction());
  }
  EXPECT_FALSE(c.in_transaction());
  EXPECT_EQ(count(c, "t"), 0);

  {
    auto tx = Transaction::begin(c);
    ASSERT_TRUE(tx.ok());
    // Moving the transaction out of the result leaves one owner; that owner commits once, and a
    // second commit on it fails.
    Transaction moved = std::move(tx).value();
    ASSERT_TRUE(c.execute("INSERT INTO t VALUES (2)").ok());
    ASSERT_TRUE(moved.commit().ok());
    EXPECT_FALSE(moved.commit().ok());  // already finished
  }
  // The count is 1: only the committed row 2 remains, because row 1 was rolled back in the first
  // block.
  EXPECT_EQ(count(c, "t"), 1);
}

TEST(SqliteTransaction, FailedStatementInsideRollsBackEverything) {
  Connection c = memory_db();
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t (v INTEGER UNIQUE)").ok());
  auto body = [&]() -> Status {
    KV_ASSIGN(Transaction tx, Transaction::begin(c));
    KV_TRY(c.execute("INSERT INTO t VALUES (1)"));
    // The duplicate insert fails, and KV_TRY returns before commit. Destroying tx then rolls back
    // the first insert too, so the count below is 0.
    KV_TRY(c.execute("INSERT INTO t VALUES (1)"));
    return tx.commit();
  };
  auto s = body();
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message.find("UNIQUE constraint failed"), std::string::npos);
  EXPECT_EQ(count(c, "t"), 0);
}

TEST(LocalDbLock, BodyThatThrowsPoisonsTheLock) {
  auto conn = Connection::open(":memory:");
  ASSERT_TRUE(conn.ok());
  // The paths do not exist; the lock behaviour needs only the connection that was already opened.
  LocalDb db(std::move(conn).value(), "/nonexistent/kivrotan.db", "/nonexistent");
  LocalDb copy = db;  // copies share the connection and the lock

  auto fine = db.with([](Connection& c) -> Result<int64_t> { return c.changes(); });
  EXPECT_TRUE(fine.ok());
  // The exception passes out of with() unchanged, and the shared lock is left poisoned for every
  // copy.
  EXPECT_THROW((void)db.with([](Connection&) -> Status { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_TRUE(copy.poisoned());

  bool ran = false;
  // Once the lock is poisoned, the body is not run and the lock error is returned. This holds for
  // a Result<T> body through the copy and a Status body through the original.
  auto after = copy.with([&](Connection&) -> Result<std::string> {
    ran = true;
    return std::string("x");
  });
  EXPECT_FALSE(ran);
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().message, "Lock do banco local interrompido");
  auto status = db.with([](Connection&) -> Status { return {}; });
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "Lock do banco local interrompido");
}

TEST(LocalDbLock, UnopenedHandleAnswersAnErrorInsteadOfCrashing) {
  // A default-built LocalDb holds no connection; with() returns its error text instead of running
  // the body.
  LocalDb db;
  EXPECT_FALSE(db.valid());
  auto r = db.with([](Connection&) -> Status { return {}; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Banco local não inicializado");
}

TEST(ClockHooks, TestClockMayUseTheRandomSourceAndClock) {
  // A hook that itself reads the clock or draws random bytes must not deadlock.
  set_random_for_testing([](unsigned char* out, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i) out[i] = 7;
  });
  int calls = 0;
  set_clock_for_testing([&calls]() -> TimePoint {
    unsigned char b = 0;
    random_bytes(&b, 1);
    ++calls;
    return TimePoint(std::chrono::milliseconds(1000 * b));
  });
  // The byte drawn is 7, so the clock gives 1000 * 7 = 7000 ms; calls being 1 shows now() called
  // the hook once.
  EXPECT_EQ(now().time_since_epoch().count(), 7000);
  EXPECT_EQ(calls, 1);
  // Clearing both hooks with nullptr returns to the system clock, whose reading is checked only
  // against a lower bound.
  set_clock_for_testing(nullptr);
  set_random_for_testing(nullptr);
  EXPECT_GT(now().time_since_epoch().count(), 1700000000000);
}

}  // namespace
}  // namespace kv::sql
