// BackofficeApiTest: the back-office routes over real HTTP on a fresh demo
// store, with helpers to sign staff in and to write the rows a case needs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backoffice/backoffice_routes.h"
#include "store/active_arena.h"
#include "store/ids.h"
#include "support/local_api_fixture.h"

namespace kv::test {

// The password sign_in uses unless a case passes another.
inline constexpr const char* kDemoPassword = "8516";

class BackofficeApiTest : public LocalApiFixture {
 protected:
  // Only the back-office routes are served, so calls to any other path hit no handler.
  void register_routes(RouteTable& table) override { register_backoffice_routes(table); }

  void SetUp() override {
    LocalApiFixture::SetUp();
    // If the base fixture failed to open the store, the arena query is skipped.
    if (HasFatalFailure()) return;
    // Cases insert rows under the first arena found; the demo store is expected to have at least
    // one.
    arena = text("SELECT id FROM arenas LIMIT 1");
  }

  // Column 0 of the first row as text ("" when there is none).
  std::string text(const std::string& sql, const std::vector<sql::Param>& params = {}) {
    auto r = db.with([&](sql::Connection& c) -> Result<std::string> {
      return c.query_row<std::string>(sql, params, [](const sql::Row& row) { return row.get<std::string>(0); });
    });
    // Any query error, including no matching row, reads as "", so assertions compare against an
    // empty string rather than failing here.
    return r ? *r : std::string();
  }
  int64_t number(const std::string& sql, const std::vector<sql::Param>& params = {}) {
    auto r = db.with([&](sql::Connection& c) -> Result<int64_t> {
      return c.query_row<int64_t>(sql, params, [](const sql::Row& row) { return row.get<int64_t>(0); });
    });
    // -1 marks a failed or empty query, which no COUNT or code can return.
    return r ? *r : -1;
  }
  int64_t outbox_count(const std::string& entity, const std::string& action) {
    return number("SELECT COUNT(*) FROM sync_outbox WHERE entity = ?1 AND action = ?2", {entity, action});
  }
  nlohmann::json last_outbox_payload(const std::string& entity, const std::string& action) {
    // parse throws when no outbox row matches, because text then returns "".
    return nlohmann::json::parse(
        text("SELECT payload_json FROM sync_outbox WHERE entity = ?1 AND action = ?2 ORDER BY seq DESC LIMIT 1",
             {entity, action}));
  }

  std::string staff_id(const std::string& username) {
    return text("SELECT id FROM staff_users WHERE username = ?1", {username});
  }
  ApiReply sign_in(const std::string& username, const std::string& password = kDemoPassword) {
    // Signs in through the real HTTP route, so the reply's status and text can be asserted like
    // any client's.
    return call("POST", "/api/staff/auth", {{"username", username}, {"password", password}});
  }
  void sign_in_ok(const std::string& username) {
    auto r = sign_in(username);
    // ASSERT ends only this helper on failure; the calling case should check HasFatalFailure if it
    // must stop.
    ASSERT_EQ(r.status, 200) << r.text;
  }

  // Removes the demo's business rows so a case starts from an empty day.
  void clear_business_rows() {
    // Payments and order items, which point at orders, are removed before the orders themselves,
    // and sync_outbox is emptied so outbox counts start at zero.
    for (const char* table : {"payments", "order_items", "orders", "cash_registers", "financial_entries",
                              "bookings", "staff_time_clocks", "sync_outbox"})
      exec(std::string("DELETE FROM ") + table);
  }

  std::string add_order(const std::string& status, const std::string& opened_at,
                        const std::optional<std::string>& closed_at = std::nullopt,
                        const std::optional<std::string>& table_id = std::nullopt,
                        const std::string& customer = "") {
    std::string id = new_uuid();
    // The next code follows the highest existing one. For example, codes 1 to 3 give 4, and an
    // empty table gives 1.
    int64_t code = number("SELECT COALESCE(MAX(code), 0) + 1 FROM orders");
    // ?7 fills both opened_at and updated_at, so a new order looks last touched when it opened.
    exec("INSERT INTO orders(id, arena_id, code, table_id, customer_name, status, opened_at, closed_at, updated_at) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?7)",
         {id, arena, code, table_id, customer, status, opened_at, closed_at});
    return id;
  }
  std::string add_item(const std::string& order_id, const std::string& description, int64_t quantity,
                       int64_t unit_cents, const std::string& destination = "BAR",
                       const std::string& kitchen_status = "ENTREGUE",
                       const std::string& created_at = "2024-05-31T15:00:00.000Z",
                       const std::optional<std::string>& staff = std::nullopt,
                       const std::optional<int64_t>& unit_cost = std::nullopt,
                       const std::optional<std::string>& product_id = std::nullopt) {
    std::string id = new_uuid();
    // total_cents is computed here as quantity times unit price, e.g. 3 × 450 = 1350; updated_at
    // reuses created_at through ?10.
    exec("INSERT INTO order_items(id, order_id, product_id, description, quantity, unit_price_cents, total_cents, "
         "destination, kitchen_status, created_at, updated_at, staff_user_id, unit_cost_cents) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?10, ?11, ?12)",
         {id, order_id, product_id, description, quantity, unit_cents, quantity * unit_cents, destination,
          kitchen_status, created_at, staff, unit_cost});
    return id;
  }
  std::string add_payment(const std::string& order_id, int64_t cents, const std::string& method,
                          const std::string& created_at, const std::string& notes = "",
                          const std::string& payer = "", const std::optional<std::string>& staff = std::nullopt) {
    std::string id = new_uuid();
    // The payment is written straight to the table, without checking that order_id exists or that
    // the amount fits the order.
    exec("INSERT INTO payments(id, order_id, amount_cents, method, payer_name, notes, created_at, staff_user_id) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
         {id, order_id, cents, method, payer, notes, created_at, staff});
    return id;
  }
  std::string add_register(const std::string& status, const std::string& opened_at,
                           const std::optional<std::string>& closed_at = std::nullopt) {
    std::string id = new_uuid();
    // Every register opens with 1000 cents. A closing amount of 2000 is set only when closed_at is
    // given, and stays NULL otherwise.
    exec("INSERT INTO cash_registers(id, arena_id, status, opening_cents, closing_cents, notes, opened_at, "
         "closed_at) VALUES (?1, ?2, ?3, 1000, ?4, '', ?5, ?6)",
         {id, arena, status, closed_at ? sql::Param(2000) : sql::Param(), opened_at, closed_at});
    return id;
  }

  // The id of the arena new orders and registers belong to, set in SetUp.
  std::string arena;
};

}  // namespace kv::test
