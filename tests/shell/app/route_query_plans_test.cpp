// The query plans of the local API: every statement that a route runs on a
// table that grows with the business (comandas, lines, payments, bookings,
// stock movements, finance entries, time-clock entries) is served by an
// index: no scan of the whole table, no temporary sort of its rows, apart
// from the few sorts listed below with their reason. So is what every pull
// runs on them once its snapshot is written.
//
// The routes run as the frame runs them (match, extraction, handler) against
// a demo store with a small generated month, while every connection of the
// process traces the statements it runs; each statement is then explained
// with EXPLAIN QUERY PLAN.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app/local_router.h"
#include "shell/realtime/realtime_hub.h"
#include "store/court_line_matching.h"
#include "store/dates.h"
#include "store/open_local_db.h"
#include "store/sync_meta.h"
#include "support/busy_arena.h"
#include "sync/sync_state.h"

namespace kv {
namespace {

using nlohmann::json;

std::mutex traced_mutex;
std::set<std::string> traced;

int trace_statement(unsigned, void*, void*, void* text) {
  const char* sql = static_cast<const char*>(text);
  if (sql && sql[0] != '-') {
    std::lock_guard lock(traced_mutex);
    traced.insert(sql);
  }
  return 0;
}

int trace_every_connection(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &trace_statement, nullptr);
  return SQLITE_OK;
}

const std::set<std::string> kGrowingTables = {"orders",           "order_items",       "payments",
                                              "bookings",         "stock_movements",   "financial_entries",
                                              "staff_time_clocks"};

// Sorts that stay, by a fragment of their statement: each sorts a small,
// bounded set of rows that an index already picked.
const std::vector<std::pair<std::string, std::string>> kAllowedSorts = {
    // The kitchen's lines of the open comandas, merged across comandas.
    {"FROM order_items oi JOIN orders o ON o.id = oi.order_id WHERE o.arena_id = ?1 AND o.status = 'ABERTA'",
     "USE TEMP B-TREE FOR ORDER BY"},
    // The agenda's booking count per court over the dates asked for.
    {"SELECT court_id, COUNT(*) FROM bookings", "USE TEMP B-TREE FOR GROUP BY"},
    // The lookup's newest 200 bookings: a day's bookings by start hour.
    {"ORDER BY date DESC, start_hour ASC LIMIT 200", "USE TEMP B-TREE FOR RIGHT PART OF ORDER BY"},
    // A pull's matching: one comanda's court lines that record no booking,
    // and the bookings linked to it.
    {"ORDER BY kitchen_status = 'CANCELADO', created_at, id", "USE TEMP B-TREE FOR ORDER BY"},
    {"ORDER BY b.date, b.start_hour, b.start_minute, b.created_at, b.id", "USE TEMP B-TREE FOR ORDER BY"},
};

// alias or name -> table, for the growing tables a statement reads.
std::map<std::string, std::string> growing_tables_of(const std::string& sql) {
  static const std::regex from(R"((?:FROM|JOIN|UPDATE|INTO)\s+(\w+)(?:\s+(?:AS\s+)?(\w+))?)", std::regex::icase);
  static const std::set<std::string> keywords = {"WHERE", "ON",   "LEFT",  "JOIN", "ORDER", "GROUP",
                                                 "LIMIT", "SET",  "INNER", "AND",  "VALUES"};
  std::map<std::string, std::string> out;
  for (std::sregex_iterator it(sql.begin(), sql.end(), from), end; it != end; ++it) {
    const std::string table = (*it)[1];
    if (!kGrowingTables.count(table)) continue;
    out[table] = table;
    std::string alias = (*it)[2];
    std::string upper = alias;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!alias.empty() && !keywords.count(upper)) out[alias] = table;
  }
  return out;
}

class RouteQueryPlans : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_auto_extension(reinterpret_cast<void (*)()>(&trace_every_connection)), SQLITE_OK);
    dir_ = std::filesystem::temp_directory_path() / ("kv-plans-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    auto opened = open_local_db(dir_);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    db_ = *opened;
    auto filled = db_.with([](sql::Connection& c) { return test::fill_busy_arena(c, test::BusyArenaShape{}.scaled(0.01)); });
    ASSERT_TRUE(filled.ok()) << filled.error().message;
    facts_ = *filled;
    ASSERT_TRUE(upsert_sync_meta(db_, meta_key::kMode, "offline").ok());
    // Only what the routes run counts: not the open's migrations (a one-time
    // fill walks a whole table) nor the month's generation.
    {
      std::lock_guard lock(traced_mutex);
      traced.clear();
    }
    state_.db = db_;
    state_.hub = create_realtime_hub();
    state_.sync = new_sync_state(db_, state_.hub);
    state_.wake_sync = [] {};
    routes_ = build_local_router();
  }
  void TearDown() override {
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&trace_every_connection));
    state_ = ApiState();
    db_ = LocalDb();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Runs a route as the frame does; the answer's JSON.
  json call(const std::string& method, const std::string& target, const json& body = nullptr) {
    const auto q = target.find('?');
    HttpRequest request;
    request.method = method;
    request.path = target.substr(0, q);
    if (q != std::string::npos) request.query = target.substr(q + 1);
    auto match = routes_.match(method, request.path);
    EXPECT_EQ(match.outcome, RouteMatch::Outcome::Found) << method << " " << target;
    if (match.outcome != RouteMatch::Outcome::Found) return nullptr;
    request.params = match.params;
    if (!body.is_null()) request.headers = {{"Content-Type", "application/json"}};
    if (auto rejected = extract_request(*match.route, request, body.is_null() ? "" : body.dump())) {
      ADD_FAILURE() << method << " " << target << ": " << rejected->body;
      return nullptr;
    }
    HttpResponse answer = run_steps_here(match.route->handler, state_, request);
    EXPECT_LT(answer.status, 400) << method << " " << target << ": " << answer.body;
    return json::parse(answer.body, nullptr, false);
  }

  std::string text(const std::string& sql) {
    auto r = db_.with([&](sql::Connection& c) {
      return c.query_row<std::string>(sql, {}, [](const sql::Row& row) { return row.get<std::string>(0); });
    });
    return r ? *r : std::string();
  }

  std::filesystem::path dir_;
  LocalDb db_;
  test::BusyArenaFacts facts_;
  ApiState state_;
  RouteTable routes_;
};

TEST_F(RouteQueryPlans, GrowingTablesAreReadThroughIndexes) {
  const std::string today = facts_.today;
  const std::string product = text("SELECT id FROM products WHERE name = 'Heineken Long Neck 330ml'");
  const std::string court = text("SELECT id FROM courts ORDER BY name LIMIT 1");
  const std::string table = text("SELECT id FROM tables_map WHERE number = 7");
  const std::string staff = facts_.staff_ids.back();
  const std::string owner = text("SELECT id FROM staff_users WHERE username = 'dono'");

  // Reads.
  call("POST", "/api/staff/auth", {{"username", "dono"}, {"password", "8516"}});
  call("GET", "/api/staff/auth");
  for (const char* path : {"/api/pdv", "/api/alerts", "/api/kitchen", "/api/mercadopago/status", "/api/courts",
                           "/api/arena", "/api/products", "/api/menu-admin", "/api/banners", "/api/cashier",
                           "/api/finance", "/api/staff", "/api/desktop/status"})
    call("GET", path);
  call("GET", "/api/kitchen?autoPrintSince=" + today + "T00:00:00.000Z");
  call("GET", "/api/finance?start=" + facts_.first_day + "&end=" + today);
  call("GET", "/api/staff?start=" + facts_.first_day + "&end=" + today);
  call("GET", "/api/staff/" + staff);
  call("GET", "/api/orders/" + facts_.open_order_ids.front());
  call("GET", "/api/products/" + product);
  call("GET", "/api/bookings?date=" + today);
  call("GET", "/api/bookings?dateFrom=" + facts_.first_day + "&dateTo=" + today);
  call("GET", "/api/bookings?dateFrom=" + facts_.first_day + "&dateTo=" + today + "&courtId=" + court);
  call("GET", "/api/bookings/lookup?q=Cliente");

  // Writes.
  json opened = call("POST", "/api/orders", {{"tableId", table}, {"customerName", "Ana"}});
  const std::string order = opened["order"]["id"];
  call("POST", "/api/orders/" + order + "/items", {{"productId", product}, {"quantity", 2}});
  json booking = call("POST", "/api/bookings",
                      {{"customerName", "Bia"}, {"courtId", court}, {"date", add_days_to_date(today, 40)},
                       {"startHour", 7}, {"durationHours", 1}});
  // The court hour on the comanda, which the payment of all it owes settles.
  if (booking.contains("bookings") && !booking["bookings"].empty())
    call("POST", "/api/orders/" + order + "/items", {{"bookingId", booking["bookings"][0]["id"]}});
  call("PATCH", "/api/kitchen",
       {{"itemId", text("SELECT id FROM order_items WHERE order_id = '" + order + "'")}, {"kitchenStatus", "PRONTO"}});
  const int64_t owed = std::stoll(text("SELECT CAST(SUM(total_cents) AS TEXT) FROM order_items WHERE order_id = '" +
                                       order + "'"));
  call("POST", "/api/orders/" + order + "/payments", {{"amountCents", owed}, {"method", "PIX"}});
  call("PATCH", "/api/orders/" + order, {{"notes", "ok"}});
  if (booking.contains("bookings") && !booking["bookings"].empty())
    call("PATCH", "/api/bookings/" + booking["bookings"][0]["id"].get<std::string>(), {{"status", "CANCELADO"}});
  call("PATCH", "/api/bookings/x", {{"markGroupPaid", true}, {"reservationCode", "R100001"}});
  call("PATCH", "/api/products/" + product, {{"stockDelta", 5}, {"reason", "ENTRADA"}});
  call("POST", "/api/finance",
       {{"date", today}, {"kind", "DESPESA"}, {"description", "Gelo"}, {"amountCents", 900}, {"method", "DINHEIRO"}});
  call("POST", "/api/staff/clock", {{"action", "TOGGLE"}, {"staffUserId", staff}});
  call("DELETE", "/api/staff/" + staff);
  (void)owner;
  // What a pull runs once the snapshot is written: the court lines that
  // record no booking (one here, pulled from another computer) matched with
  // the bookings linked to their comandas.
  auto matched = db_.with([&](sql::Connection& c) -> Status {
    KV_TRY(c.execute("INSERT INTO order_items(id, order_id, description, quantity, unit_price_cents, total_cents, "
                     "destination, kitchen_status, created_at, updated_at) VALUES ('unrecorded', ?1, "
                     "'Quadra — 07:00 às 08:00', 1, 100, 100, 'QUADRA', 'ENTREGUE', ?2, ?2)",
                     {order, today + "T10:00:00.000Z"}));
    KV_TRY(c.execute("INSERT INTO bookings(id, arena_id, court_id, customer_name, date, start_hour, duration_hours, "
                     "price_cents, order_id, created_at, updated_at) SELECT 'linked', arena_id, ?1, 'Bia', ?2, 7, 1, "
                     "100, ?3, ?2, ?2 FROM orders WHERE id = ?3",
                     {court, today, order}));
    return match_unrecorded_court_lines(c);
  });
  ASSERT_TRUE(matched.ok()) << matched.error().message;
  EXPECT_EQ(text("SELECT booking_id FROM order_items WHERE id = 'unrecorded'"), "linked");

  std::set<std::string> statements;
  {
    std::lock_guard lock(traced_mutex);
    statements = traced;
  }
  ASSERT_GT(statements.size(), 40u);
  int explained = 0;
  bool overlap_checked = false;
  for (const std::string& sql : statements) {
    const auto tables = growing_tables_of(sql);
    if (tables.empty()) continue;
    const auto plan = db_.with([&](sql::Connection& c) -> Result<std::vector<std::string>> {
      KV_ASSIGN(auto st, c.prepare("EXPLAIN QUERY PLAN " + sql));
      const std::vector<sql::Param> unbound(static_cast<std::size_t>(st.parameter_count()));
      return st.query_map<std::string>(unbound, [](const sql::Row& row) { return row.get<std::string>(3); });
    });
    if (!plan) {
      ADD_FAILURE() << "no plan: " << plan.error().message << "\n  in " << sql;
      continue;
    }
    ++explained;
    // A new booking's overlap check finds the court's bookings of the day.
    if (sql.find("FROM bookings WHERE court_id = ?1 AND date = ?2") != std::string::npos) {
      overlap_checked = true;
      EXPECT_EQ(plan->front(), "SEARCH bookings USING INDEX idx_bookings_court_date (court_id=? AND date=?)");
    }
    for (const std::string& step : *plan) {
      if (step.rfind("SCAN ", 0) == 0) {
        std::string name = step.substr(5, step.find(' ', 5) - 5);
        EXPECT_FALSE(tables.count(name)) << "a scan of " << tables.at(name) << ": " << step << "\n  in " << sql;
      }
      if (step.find("TEMP B-TREE") != std::string::npos) {
        bool allowed = false;
        for (const auto& [fragment, sort] : kAllowedSorts)
          allowed = allowed || (sql.find(fragment) != std::string::npos && step == sort);
        EXPECT_TRUE(allowed) << "a temporary sort: " << step << "\n  in " << sql;
      }
    }
  }
  EXPECT_GT(explained, 30);
  EXPECT_TRUE(overlap_checked);
}

}  // namespace
}  // namespace kv
