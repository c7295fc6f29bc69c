// Hang tests of the server's lanes: handlers that wait on the remote service
// or on the store never hold up the status read or the front end's files.
// The bounds are generous: these catch waits of many seconds, they are not
// benchmarks.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "shell/server/operation.h"
#include "support/local_api_fixture.h"
#include "sync/sync_routes.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ServerLanes : public LocalApiFixture {
 protected:
  void register_routes(RouteTable& table) override {
    register_sync_routes(table);
    table.post("/api/test/write", [](const ApiState& s, const HttpRequest&) {
      return run_write_operation(s, kDomainErrors, [](sql::Connection& c) -> Result<OpSuccess> {
        KV_TRY(c.execute("INSERT INTO sync_meta(key, value) VALUES ('lane-test', 'x') "
                         "ON CONFLICT(key) DO UPDATE SET value = value || 'x'"));
        return OpSuccess::ok(nlohmann::json{{"ok", true}});
      });
    });
  }

  // Milliseconds that a request took, checking its status.
  long timed(const std::string& method, const std::string& path, long expected_status) {
    auto start = Clock::now();
    auto reply = call(method, path);
    EXPECT_EQ(reply.status, expected_status) << method << " " << path << ": " << reply.text;
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  }

  // The status read and a front-end file both answer within the bound.
  void expect_status_and_file_answer() {
    EXPECT_LT(timed("GET", "/api/desktop/status", 200), kGenerousMs);
    auto file_start = Clock::now();
    (void)call("GET", "/index.html");
    EXPECT_LT(Clock::now() - file_start, std::chrono::milliseconds(kGenerousMs));
  }

  static constexpr long kGenerousMs = 2000;

  std::vector<std::future<long>> many(int n, const std::string& method, const std::string& path) {
    std::vector<std::future<long>> out;
    for (int i = 0; i < n; ++i)
      out.push_back(std::async(std::launch::async, [this, method, path] { return call(method, path).status; }));
    return out;
  }
};

TEST_F(ServerLanes, SyncsAgainstASlowRemoteHoldUpNeitherStatusNorFilesNorWrites) {
  remote.on("GET", "/api/health", FakeReply::json(200, {{"status", "ok"}}).after(300ms));
  remote.on("GET", "/api/sync", FakeReply::json(200, {{"arena", nullptr}}));
  auto syncs = many(12, "POST", "/api/desktop/sync");
  std::this_thread::sleep_for(200ms);  // the syncs are queued for the permit by now

  expect_status_and_file_answer();
  EXPECT_LT(timed("POST", "/api/test/write", 200), kGenerousMs);

  for (auto& s : syncs) EXPECT_EQ(s.get(), 200);
  // The cycles ran one after another.
  EXPECT_EQ(remote.count("GET", "/api/health"), 12u);
}

TEST_F(ServerLanes, WritesBehindAnotherConnectionsLockHoldUpNeitherStatusNorFiles) {
  auto other = sql::Connection::open(db.db_path().string());
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other->execute_batch("BEGIN IMMEDIATE; INSERT INTO sync_meta(key, value) VALUES ('other', '1');").ok());
  auto writes = many(12, "POST", "/api/test/write");
  std::this_thread::sleep_for(200ms);  // the first write waits for the lock by now

  expect_status_and_file_answer();

  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(other->execute_batch("COMMIT;").ok());
  for (auto& w : writes) EXPECT_EQ(w.get(), 200);
  auto value = sync_meta_value(db, "lane-test");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->size(), 12u);
}

}  // namespace
}  // namespace kv::test
