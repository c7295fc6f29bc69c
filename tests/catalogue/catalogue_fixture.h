// CatalogueApi: the catalogue's routes on a fresh demo store over real HTTP,
// with small readers of the store and the outbox for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue/catalogue_routes.h"
#include "store/value_readers.h"
#include "support/local_api_fixture.h"

namespace kv::test {

using nlohmann::json;
using Events = std::vector<std::tuple<std::string, std::string, std::string>>;

// The booking tests' day (their fixed clock shows 12:00 of it in São Paulo)
// and the day after.
inline constexpr const char* kToday = "2030-03-10";
inline constexpr const char* kTomorrow = "2030-03-11";

class CatalogueApi : public LocalApiFixture {
 protected:
  void register_routes(RouteTable& table) override { register_catalogue_routes(table); }

  std::string text(const std::string& sql, const std::vector<sql::Param>& params = {}) {
    auto r = db.with([&](sql::Connection& c) { return query_one(c, sql, params); });
    EXPECT_TRUE(r.ok()) << sql << ": " << (r.ok() ? "" : r.error().message);
    return r.ok() ? *r : std::string();
  }
  std::int64_t number(const std::string& sql, const std::vector<sql::Param>& params = {}) {
    auto r = db.with([&](sql::Connection& c) -> Result<std::int64_t> {
      return c.query_row<std::int64_t>(sql, params, [](const sql::Row& row) { return row.get<std::int64_t>(0); });
    });
    EXPECT_TRUE(r.ok()) << sql << ": " << (r.ok() ? "" : r.error().message);
    return r.ok() ? *r : -1;
  }
  std::int64_t outbox_count() { return number("SELECT COUNT(*) FROM sync_outbox"); }
  // (entity, entity id, action, payload) of the newest outbox operation.
  std::tuple<std::string, std::string, std::string, json> last_outbox() {
    auto r = db.with([&](sql::Connection& c) -> Result<std::tuple<std::string, std::string, std::string, json>> {
      return c.query_row<std::tuple<std::string, std::string, std::string, json>>(
          "SELECT entity, entity_id, action, payload_json FROM sync_outbox ORDER BY seq DESC LIMIT 1", {},
          [](const sql::Row& row) -> Result<std::tuple<std::string, std::string, std::string, json>> {
            return std::make_tuple(*row.get<std::string>(0), *row.get<std::string>(1), *row.get<std::string>(2),
                                   json::parse(*row.get<std::string>(3)));
          });
    });
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::tuple<std::string, std::string, std::string, json>{};
  }

  std::string arena_id() { return text("SELECT id FROM arenas LIMIT 1"); }
  std::string court_id(const std::string& name) { return text("SELECT id FROM courts WHERE name = ?1", {name}); }
  std::string product_id(const std::string& name) { return text("SELECT id FROM products WHERE name = ?1", {name}); }
  std::string category_id(const std::string& name) {
    return text("SELECT id FROM categories WHERE name = ?1", {name});
  }

  // Signs the demo user in (empty: signs out).
  void sign_in(const std::string& username) {
    exec("DELETE FROM sync_meta WHERE key = 'current_staff_id'");
    if (!username.empty())
      exec("INSERT INTO sync_meta(key, value) SELECT 'current_staff_id', id FROM staff_users WHERE username = ?1",
           {username});
  }
};

}  // namespace kv::test
