// A store, a realtime hub, a sync state and a fake remote service for the
// sync tests. The store is created bare (schema and metadata defaults, no
// demo data) in a temp folder of its own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/realtime/realtime_hub.h"
#include "store/local_db.h"
#include "store/outbox.h"
#include "store/schema.h"
#include "store/sqlite.h"
#include "store/sync_meta.h"
#include "support/fake_remote.h"
#include "sync/sync_state.h"

namespace kv::test {

using json = nlohmann::json;

// Makes a fresh folder under the system temp directory. The pid and a process-wide atomic counter
// keep names distinct across processes and across fixtures in one run, and any leftover folder
// with that name is removed first.
inline std::filesystem::path unique_temp_dir(const std::string& tag) {
  static std::atomic<int> counter{0};
  auto dir = std::filesystem::temp_directory_path() /
             ("kv-sync-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Failures here are recorded as non-fatal expectations, so SetUp goes on and the test reports
// every setup step that failed.
inline LocalDb open_bare_store(const std::filesystem::path& dir) {
  auto path = dir / "kivrotan.db";
  auto conn = sql::Connection::open(path.string());
  EXPECT_TRUE(conn.ok());
  // WAL mode, and SQLite waits up to 5000 ms on a locked database instead of failing at once.
  EXPECT_TRUE(conn->execute_batch("PRAGMA journal_mode = WAL; PRAGMA busy_timeout = 5000;").ok());
  auto schema = create_schema(*conn);
  EXPECT_TRUE(schema.ok()) << (schema.ok() ? "" : schema.error().message);
  auto migrated = run_migrations(*conn);
  EXPECT_TRUE(migrated.ok()) << (migrated.ok() ? "" : migrated.error().message);
  EXPECT_TRUE(ensure_sync_meta_defaults(*conn).ok());
  // Passes the connection, the database path and the folder to LocalDb.
  return LocalDb(std::move(conn).value(), path, dir);
}

// Store helpers usable on any LocalDb.
struct StoreProbe {
  LocalDb db;

  // The ASSERT only ends this helper, not the calling test, though the failure is still recorded.
  void exec(const std::string& sql, const std::vector<sql::Param>& params = {}) const {
    auto r = db.with([&](sql::Connection& c) -> Result<int64_t> { return c.execute(sql, params); });
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error().message;
  }
  int64_t count(const std::string& sql, const std::vector<sql::Param>& params = {}) const {
    auto r = db.with([&](sql::Connection& c) -> Result<int64_t> {
      return c.query_row<int64_t>(sql, params, [](const sql::Row& row) { return row.get<int64_t>(0); });
    });
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error().message;
    // Returns -1 after flagging a failed query, so a broken query cannot match an expected count
    // of zero.
    return r.ok() ? *r : -1;
  }
  // The table name is pasted into the SQL, so callers pass fixed names only.
  int64_t rows(const std::string& table) const { return count("SELECT COUNT(*) FROM " + table); }
  std::optional<std::string> text(const std::string& sql, const std::vector<sql::Param>& params = {}) const {
    auto r = db.with([&](sql::Connection& c) -> Result<std::optional<std::string>> {
      return c.query_row<std::optional<std::string>>(
          sql, params, [](const sql::Row& row) { return row.get<std::optional<std::string>>(0); });
    });
    // A failed query and a NULL column both come back as nullopt.
    if (!r.ok()) return std::nullopt;
    return *r;
  }
  std::string enqueue(const std::string& entity, const std::string& entity_id, const std::string& action,
                      const json& payload = json::object()) const {
    auto r = db.with([&](sql::Connection& c) -> Result<std::string> {
      return enqueue_outbox_op(c, entity, entity_id, action, payload);
    });
    EXPECT_TRUE(r.ok());
    // Returns the new op id, or an empty string after a recorded failure.
    return r.ok() ? *r : std::string();
  }
};

// Minimal snapshot pieces.
inline json arena_json(const std::string& id, const std::string& name = "Arena Teste") {
  return {{"id", id},           {"name", name},          {"slug", "slug-" + id},   {"city", "Teresina, PI"},
          {"address", ""},      {"phone", ""},           {"pixKey", ""},           {"openHour", 6},
          {"closeHour", 23},    {"requireWaiterApproval", false}, {"mpConnected", false}, {"mpEmail", ""},
          {"mpNickname", ""},   {"createdAt", "2025-01-01T00:00:00.000Z"}, {"updatedAt", "2025-01-02T00:00:00.000Z"}};
}

inline json product_json(const std::string& id, const std::string& arena, const std::string& name = "Produto") {
  return {{"id", id},         {"arenaId", arena},     {"categoryId", "cat-1"}, {"name", name},
          {"priceCents", 500}, {"costCents", 200},     {"stockQty", 10},        {"minStockQty", 2},
          {"trackStock", true}, {"available", true},   {"showInMenu", true},    {"featured", false},
          {"destination", "BAR"}, {"createdAt", "2025-01-01T00:00:00.000Z"}, {"updatedAt", "2025-01-01T00:00:00.000Z"}};
}

// Tests pass distinct codes so later code updates from a push reply can be told apart.
inline json order_json(const std::string& id, const std::string& arena, int64_t code = 1) {
  return {{"id", id},         {"arenaId", arena},  {"code", code},        {"customerName", "Cliente"},
          {"status", "ABERTA"}, {"openedAt", "2025-01-01T10:00:00.000Z"}, {"updatedAt", "2025-01-01T10:00:00.000Z"},
          {"items", json::array()}, {"payments", json::array()}};
}

inline json item_json(const std::string& id, const std::string& order, const std::string& description = "Item") {
  return {{"id", id},           {"orderId", order},     {"description", description}, {"quantity", 1},
          {"unitPriceCents", 500}, {"totalCents", 500}, {"destination", "BAR"},       {"source", "PDV"},
          {"kitchenStatus", "PENDENTE"}, {"createdAt", "2025-01-01T10:00:00.000Z"},
          {"updatedAt", "2025-01-01T10:00:00.000Z"}};
}

inline json payment_json(const std::string& id, const std::string& order) {
  return {{"id", id}, {"orderId", order}, {"amountCents", 500}, {"method", "PIX"},
          {"createdAt", "2025-01-01T11:00:00.000Z"}, {"itemsPaid", json::array()}};
}

inline json alert_json(const std::string& id, const std::string& arena, const std::string& kind,
                       const std::string& title, const std::string& label = "", const std::string& status = "PENDENTE") {
  // status defaults to PENDENTE, the state of the alerts the notification test expects to be
  // announced.
  return {{"id", id},       {"arenaId", arena}, {"tableNumber", 4}, {"tableLabel", label}, {"kind", kind},
          {"title", title}, {"detail", ""},     {"customerName", ""}, {"status", status},
          {"createdAt", "2025-01-01T12:00:00.000Z"}};
}

inline json staff_json(const std::string& id, const std::string& arena, const std::string& username,
                       bool active = true) {
  return {{"id", id},         {"arenaId", arena},       {"name", "Nome " + username}, {"username", username},
          {"passwordHash", "h"}, {"role", "GARCOM"},    {"active", active},
          {"createdAt", "2025-01-01T00:00:00.000Z"}, {"updatedAt", "2025-01-01T00:00:00.000Z"}};
}

inline json booking_json(const std::string& id, const std::string& arena, const std::string& code, bool paid) {
  return {{"id", id},        {"reservationCode", code}, {"arenaId", arena}, {"courtId", "court-1"},
          {"customerName", "Cliente"}, {"date", "2030-01-01"}, {"startHour", 18}, {"durationHours", 1},
          {"priceCents", 8000}, {"status", "CONFIRMADO"}, {"paid", paid},
          {"createdAt", "2025-01-01T00:00:00.000Z"}, {"updatedAt", "2025-01-01T00:00:00.000Z"}};
}

class SyncFixture : public ::testing::Test {
 protected:
  // The store is opened before the probe and the state that use it. The subscription is taken
  // before new_sync_state, so events published by the state are captured.
  void SetUp() override {
    dir_ = unique_temp_dir("fx");
    db = open_bare_store(dir_);
    store = StoreProbe{db};
    hub = create_realtime_hub();
    sub = hub->subscribe();
    // The notifier may run on a cycle's own thread, so it appends under notes_mutex, and notes()
    // copies under the same lock.
    state = new_sync_state(db, hub, [this](const std::string& title, const std::string& body) {
      std::lock_guard lock(notes_mutex);
      notifications.emplace_back(title, body);
    });
    // Short limits keep the failure tests quick; a reply delayed past health_timeout counts as
    // unreachable.
    state->http.request_timeout = std::chrono::milliseconds(3000);
    state->http.connect_timeout = std::chrono::milliseconds(1000);
    state->health_timeout = std::chrono::milliseconds(1000);
    // Points the state at the fake and gives every test a healthy health reply by default, which a
    // test can override.
    ASSERT_TRUE(upsert_sync_meta(db, meta_key::kRemoteUrl, remote.base_url()).ok());
    remote.on("GET", "/api/health", FakeReply::json(200, {{"status", "ok"}}));
  }

  void TearDown() override {
    // The fake is stopped first, the subscription and state are released before the store is
    // closed, and the folder is deleted last.
    remote.stop();
    sub.reset();
    state.reset();
    db = LocalDb();
    std::filesystem::remove_all(dir_);
  }

  // (channel, action, id or "") of every event published since the last call.
  std::vector<std::tuple<std::string, std::string, std::string>> take_events() {
    std::vector<std::tuple<std::string, std::string, std::string>> out;
    // take() hands over the events queued since the last call, so each call sees only new events;
    // a missing id becomes "".
    for (const auto& e : sub->take()) out.emplace_back(e->event.channel, e->event.action, e->event.id.value_or(""));
    return out;
  }

  std::vector<SyncLogEntry> logs() {
    // Copies under status_mutex so a cycle on another thread cannot change the list during the
    // copy.
    std::lock_guard lock(state->status_mutex);
    return {state->status.logs.begin(), state->status.logs.end()};
  }

  std::vector<std::pair<std::string, std::string>> notes() {
    std::lock_guard lock(notes_mutex);
    return notifications;
  }

  std::filesystem::path dir_;
  LocalDb db;
  StoreProbe store;
  std::shared_ptr<RealtimeHub> hub;
  std::unique_ptr<RealtimeSubscription> sub;
  std::shared_ptr<SyncState> state;
  // Constructed with the fixture, before SetUp, so base_url is already available when SetUp stores
  // it.
  FakeRemote remote;
  std::mutex notes_mutex;
  std::vector<std::pair<std::string, std::string>> notifications;
};

}  // namespace kv::test
