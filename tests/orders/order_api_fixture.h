// OrderApiTest: the comanda routes over real HTTP against a fresh demo store,
// with helpers to read and shape the store around a request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orders/order_routes.h"
#include "store/row_reader.h"
#include "support/local_api_fixture.h"

namespace kv::test {

struct OutboxRow {
  std::string entity, entity_id, action;
  nlohmann::json payload;
};

class OrderApiTest : public LocalApiFixture {
 protected:
  void register_routes(RouteTable& table) override { register_order_routes(table); }

  // Column 0 of the first row as text / integer (empty / -1 when no row or NULL).
  std::string text(const std::string& sql, const std::vector<sql::Param>& params = {}) {
    auto r = db.with([&](sql::Connection& c) -> Result<std::string> {
      return c.query_row<std::string>(sql, params, [](const sql::Row& row) { return row.get<std::string>(0); });
    });
    return r ? *r : std::string();
  }
  int64_t integer(const std::string& sql, const std::vector<sql::Param>& params = {}) {
    auto r = db.with([&](sql::Connection& c) -> Result<int64_t> {
      return c.query_row<int64_t>(sql, params, [](const sql::Row& row) { return row.get<int64_t>(0); });
    });
    return r ? *r : -1;
  }

  std::string arena_id() { return text("SELECT id FROM arenas LIMIT 1"); }
  std::string table_id(int number) { return text("SELECT id FROM tables_map WHERE number = ?1", {number}); }
  std::string table_token(int number) {
    return text("SELECT qr_token FROM tables_map WHERE number = ?1", {number});
  }
  std::string product_id(const std::string& name) { return text("SELECT id FROM products WHERE name = ?1", {name}); }
  // The demo comanda (table 1), open with items and a payment.
  std::string demo_order_id() { return text("SELECT id FROM orders WHERE code = 1"); }

  void sign_in(const std::string& username) {
    exec("INSERT OR REPLACE INTO sync_meta(key, value) "
         "VALUES ('current_staff_id', (SELECT id FROM staff_users WHERE username = ?1))",
         {username});
  }
  void close_register() { exec("UPDATE cash_registers SET status = 'FECHADO'"); }

  // A pending alert of the active arena; returns its id.
  std::string add_alert(std::optional<int64_t> table_number, const std::string& title,
                        const std::string& created_at, const std::string& kind = "CHAMADO_GARCOM",
                        const std::string& customer_name = "", std::string arena = "") {
    static int n = 0;
    std::string id = "alert-" + std::to_string(++n);
    if (arena.empty()) arena = arena_id();
    exec("INSERT INTO table_alerts(id, arena_id, table_number, table_label, kind, title, detail, customer_name, "
         "status, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, '', ?7, 'PENDENTE', ?8)",
         {id, arena, table_number, table_number ? "Mesa " + std::to_string(*table_number) : "Balcão", kind, title,
          customer_name, created_at});
    return id;
  }

  // A second arena (inactive for the API: the demo arena stays the newest).
  std::string add_other_arena() {
    exec("INSERT INTO arenas(id, name, slug, created_at, updated_at) "
         "VALUES ('arena-2', 'Outra', 'outra', '2000-01-01T00:00:00.000Z', '2000-01-01T00:00:00.000Z')");
    return "arena-2";
  }

  std::vector<OutboxRow> outbox() {
    std::vector<OutboxRow> out;
    auto r = db.with([&](sql::Connection& c) -> Status {
      KV_ASSIGN(auto st, c.prepare("SELECT entity, entity_id, action, payload_json FROM sync_outbox ORDER BY seq"));
      return st.for_each({}, [&](const sql::Row& row) -> Status {
        out.push_back({*row.get<std::string>(0), *row.get<std::string>(1), *row.get<std::string>(2),
                       nlohmann::json::parse(*row.get<std::string>(3))});
        return {};
      });
    });
    EXPECT_TRUE(r.ok());
    return out;
  }
  void clear_outbox() { exec("DELETE FROM sync_outbox"); }

  using Events = std::vector<std::tuple<std::string, std::string, std::string>>;
};

}  // namespace kv::test
