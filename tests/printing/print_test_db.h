// A store for the printing tests: an in-memory connection behind a LocalDb
// (the print tables are created by the printing code itself).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "store/local_db.h"

namespace kv::printing::testing {

inline LocalDb memory_db() {
  auto conn = sql::Connection::open(":memory:");
  EXPECT_TRUE(conn.ok());
  return LocalDb(std::move(conn).value(), ":memory:", "");
}

// One column of a station's row; nullopt for NULL or no row.
inline std::optional<std::string> station_column(const LocalDb& db, const std::string& workspace,
                                                 const std::string& station, const std::string& column) {
  auto v = db.with([&](sql::Connection& c) {
    return c.query_row<std::optional<std::string>>(
        "SELECT " + column + " FROM local_print_stations WHERE workspace = ?1 AND station = ?2",
        {workspace, station}, [](const sql::Row& r) { return r.get<std::optional<std::string>>(0); });
  });
  return v.ok() ? *v : std::nullopt;
}

inline std::int64_t count_rows(const LocalDb& db, const std::string& table) {
  auto n = db.with([&](sql::Connection& c) {
    return c.query_row<std::int64_t>("SELECT COUNT(*) FROM " + table, {},
                                     [](const sql::Row& r) { return r.get<std::int64_t>(0); });
  });
  return n.ok() ? *n : -1;
}

}  // namespace kv::printing::testing
