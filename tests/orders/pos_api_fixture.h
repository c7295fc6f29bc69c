// PosApiFixture: the point-of-sale routes over real HTTP on a fresh demo
// store, with small SQL helpers to lay out comandas, items and sign-ins the
// way the other routes would have left them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orders/pos_routes.h"
#include "store/dates.h"
#include "store/ids.h"
#include "store/sync_meta.h"
#include "support/local_api_fixture.h"
#include "sync/sync_settings.h"

namespace kv::test {

using json = nlohmann::json;

class PosApiFixture : public LocalApiFixture {
 protected:
  void register_routes(RouteTable& table) override { register_pos_routes(table); }

  void SetUp() override {
    LocalApiFixture::SetUp();
    arena = text("SELECT id FROM arenas LIMIT 1");
    demo_order = text("SELECT id FROM orders WHERE code = 1");
    events();  // start every test with an empty event log
  }

  // Column 0 of the first row as text ("" for NULL or no row).
  std::string text(const std::string& sql, const std::vector<sql::Param>& params = {}) {
    auto r = db.with([&](sql::Connection& c) -> Result<std::optional<std::string>> {
      return c.query_row<std::optional<std::string>>(
          sql, params, [](const sql::Row& row) { return row.get<std::optional<std::string>>(0); });
    });
    return r.ok() && *r ? **r : std::string();
  }
  int64_t number(const std::string& sql, const std::vector<sql::Param>& params = {}) {
    auto r = db.with([&](sql::Connection& c) -> Result<int64_t> {
      return c.query_row<int64_t>(sql, params, [](const sql::Row& row) { return row.get<int64_t>(0); });
    });
    EXPECT_TRUE(r.ok()) << sql << ": " << (r.ok() ? "" : r.error().message);
    return r.ok() ? *r : -1;
  }
  int64_t outbox_rows() { return number("SELECT COUNT(*) FROM sync_outbox"); }
  json last_outbox_payload() {
    return json::parse(text("SELECT payload_json FROM sync_outbox ORDER BY seq DESC LIMIT 1"));
  }

  std::string table_id(int table_number) {
    return text("SELECT id FROM tables_map WHERE number = ?1", {table_number});
  }
  std::string product_id(const std::string& name) { return text("SELECT id FROM products WHERE name = ?1", {name}); }

  // An open comanda (a table's when table is given); opened_at defaults to now.
  std::string add_order(const std::optional<std::string>& table = std::nullopt,
                        const std::string& opened_at = now_rfc3339()) {
    const std::string id = new_uuid();
    exec("INSERT INTO orders(id, arena_id, code, table_id, customer_name, status, opened_at, updated_at) "
         "VALUES (?1, ?2, (SELECT MAX(code) + 1 FROM orders), ?3, 'Cliente', 'ABERTA', ?4, ?4)",
         {id, arena, table ? sql::Param(*table) : sql::Param(), opened_at});
    return id;
  }

  struct ItemSpec {
    std::string description = "Item";
    int64_t quantity = 1;
    int64_t unit_price = 1000;
    std::string destination = "BAR";
    std::string status = "PENDENTE";
    std::optional<std::string> product = std::nullopt;
    std::string created_at = now_rfc3339();
    std::optional<int64_t> total = std::nullopt;  // quantity x unit price when absent
    std::optional<std::string> booking = std::nullopt;  // the booking a court line charges
  };
  std::string add_item(const std::string& order_id, const ItemSpec& item) {
    const std::string id = new_uuid();
    exec("INSERT INTO order_items(id, order_id, product_id, description, quantity, unit_price_cents, total_cents, "
         "destination, source, kitchen_status, created_at, updated_at, booking_id) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'PDV', ?9, ?10, ?10, ?11)",
         {id, order_id, item.product ? sql::Param(*item.product) : sql::Param(), item.description, item.quantity,
          item.unit_price, item.total ? *item.total : item.quantity * item.unit_price, item.destination, item.status,
          item.created_at, item.booking});
    return id;
  }

  // Signs a demo user in (dono, recepcao, garcom, cozinha); "" signs out.
  void sign_in(const std::string& username) {
    const std::string id = username.empty() ? "" : text("SELECT id FROM staff_users WHERE username = ?1", {username});
    ASSERT_TRUE(upsert_sync_meta(db, meta_key::kCurrentStaffId, id).ok());
  }
  void set_mode(const std::string& mode) { ASSERT_TRUE(upsert_sync_meta(db, meta_key::kMode, mode).ok()); }
  void store_cookie(const std::string& cookie) { set_remote_staff_cookie(*sync, cookie); }
  // Sync cycles run so far: each one begins with the health check.
  std::size_t cycles() const { return remote.count("GET", "/api/health"); }

  std::string arena;
  std::string demo_order;
};

}  // namespace kv::test
