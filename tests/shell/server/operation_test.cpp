/*
 * Tests the transaction wrappers against an in-memory table with a NOT NULL UNIQUE column, a hub
 * subscription taken before each test, and a wake counter. A successful write commits, publishes
 * its queued events in order and wakes sync once, unless told to skip the wake. Error text (mapped
 * through an ErrorMapping), a non-success answer, a database error or an exception each roll back
 * and publish nothing. After an exception even reads fail with the lock error.
 */
#include "shell/server/operation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "shell/realtime/realtime_hub.h"

namespace kv {
namespace {

class OperationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = sql::Connection::open(":memory:");
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE t (v TEXT NOT NULL UNIQUE);").ok());
    state.db = LocalDb(std::move(conn).value(), ":memory:", "");
    state.hub = create_realtime_hub();
    state.wake_sync = [this] { ++wakes; };
    // Subscribing in SetUp means every event published during a test is captured for `take`.
    sub = state.hub->subscribe();
  }

  // Counts rows through `state.db` itself, so commits and rollbacks are seen as the server would
  // see them.
  int64_t rows() const {
    return state.db
        .with([](sql::Connection& c) {
          return c.query_row<int64_t>("SELECT count(*) FROM t", {}, [](const sql::Row& r) { return r.get<int64_t>(0); });
        })
        .value();
  }

  ApiState state;
  std::atomic<int> wakes{0};
  std::unique_ptr<RealtimeSubscription> sub;
};

TEST_F(OperationTest, CommitsThenPublishesThenWakesOnce) {
  auto r = run_write_operation(state, kDomainErrors, [](sql::Connection& c) -> Result<OpSuccess> {
    KV_TRY(c.execute("INSERT INTO t (v) VALUES (?1)", {"a"}));
    return OpSuccess::created(nlohmann::json{{"id", "a"}})
        .publish("orders", "created", "a")
        .publish("alerts", "resolved");
  });
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, R"({"id":"a"})");
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(wakes, 1);
  auto events = sub->take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]->event.channel, "orders");
  EXPECT_EQ(events[0]->event.id, "a");
  EXPECT_EQ(events[1]->event.action, "resolved");
}

TEST_F(OperationTest, FailureRollsBackAndAnnouncesNothing) {
  struct Case {
    const char* text;
    ErrorMapping mapping;
    int status;
  };
  const ErrorMapping not_found_fallback{kDomainPrefixes, 404};
  // Under kDomainErrors, a "CONFLICT:" prefix gives 409 and unprefixed text falls back to 500. The
  // same prefixes with fallback 404 give 404, and kStaffErrors reads a numeric "401:" prefix as
  // the status.
  const Case cases[] = {
      {"CONFLICT:Mesa ocupada", kDomainErrors, 409},
      {"qualquer texto", kDomainErrors, 500},
      {"qualquer texto", not_found_fallback, 404},
      {"401:Faça login", kStaffErrors, 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = run_write_operation(state, c.mapping, [&](sql::Connection& conn) -> Result<OpSuccess> {
      // The row is written before the failure, so a count of 0 afterwards proves the rollback.
      KV_TRY(conn.execute("INSERT INTO t (v) VALUES ('written-before-failing')"));
      return Error(c.text);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(rows(), 0);
  }
  EXPECT_EQ(wakes, 0);
  EXPECT_TRUE(sub->take().empty());
}

TEST_F(OperationTest, DatabaseErrorsAnswer500WithTheirText) {
  auto body = [](sql::Connection& c) -> Result<OpSuccess> {
    KV_TRY(c.execute("INSERT INTO t (v) VALUES ('same')"));
    return OpSuccess::ok(nlohmann::json::object());
  };
  EXPECT_EQ(run_write_operation(state, kDomainErrors, body).status, 200);
  auto r = run_write_operation(state, kDomainErrors, body);
  EXPECT_EQ(r.status, 500);
  // The second insert breaks the UNIQUE constraint. The database's own message appears in the 500
  // body, and the first row stays committed.
  EXPECT_NE(r.body.find("UNIQUE constraint failed"), std::string::npos) << r.body;
  EXPECT_EQ(rows(), 1);
}

TEST_F(OperationTest, RefusalAnswerRollsBack) {
  auto r = run_write_operation(state, kDomainErrors, [](sql::Connection& c) -> Result<OpSuccess> {
    KV_TRY(c.execute("INSERT INTO t (v) VALUES ('x')"));
    // A wrapped answer with a refusal status rolls back the insert and drops the queued publish,
    // just like an error.
    return OpSuccess::with(api_error(409, "Alerta já atendido")).publish("alerts", "updated");
  });
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(wakes, 0);
  EXPECT_TRUE(sub->take().empty());
}

TEST_F(OperationTest, SignInStyleSuccessSkipsTheWakeUp) {
  auto r = run_write_operation(state, kStaffErrors, [](sql::Connection&) -> Result<OpSuccess> {
    // The sign-in style success answers 200 but skips the sync wake.
    return OpSuccess::ok(nlohmann::json::object()).without_sync_wake();
  });
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(wakes, 0);
}

TEST_F(OperationTest, ExceptionAnswers500AndPoisonsTheStore) {
  auto r = run_write_operation(state, kDomainErrors,
                               [](sql::Connection&) -> Result<OpSuccess> { throw std::runtime_error("boom"); });
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("boom"), std::string::npos);
  // After the exception, even a read that touches nothing fails with the lock-interrupted error.
  auto after = run_read_operation(state, kDomainErrors,
                                  [](sql::Connection&) -> Result<HttpResponse> { return HttpResponse::empty(204); });
  EXPECT_EQ(after.status, 500);
  EXPECT_EQ(after.body, R"({"error":"Lock do banco local interrompido"})");
}

TEST_F(OperationTest, ReadsMapTheirFailures) {
  auto r = run_read_operation(state, kDomainErrors, [](sql::Connection& c) -> Result<HttpResponse> {
    // KV_ASSIGN passes query_row's no-rows error up, and the mapping turns it into a 500 with that
    // text.
    KV_ASSIGN(auto v, c.query_row<std::string>("SELECT v FROM t", {},
                                               [](const sql::Row& row) { return row.get<std::string>(0); }));
    return HttpResponse::json(200, nlohmann::json(v));
  });
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"error":"Query returned no rows"})");
  EXPECT_EQ(wakes, 0);
}

}  // namespace
}  // namespace kv
