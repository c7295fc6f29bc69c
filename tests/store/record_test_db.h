// An in-memory store with the full schema, fixtures holding one, and small
// row inserters for the record, reader and loader tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/schema.h"
#include "store/sqlite.h"

namespace kv::testing {

inline sql::Connection open_record_db() {
  auto conn = sql::Connection::open(":memory:");
  EXPECT_TRUE(conn.ok());
  auto created = create_schema(*conn);
  EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.error().message);
  auto migrated = run_migrations(*conn);
  EXPECT_TRUE(migrated.ok()) << (migrated.ok() ? "" : migrated.error().message);
  return std::move(conn).value();
}

// A test fixture owning one such store as `c`.
class RecordDbTest : public ::testing::Test {
 protected:
  sql::Connection c = open_record_db();
};

// The same, with a statement helper that reports the text it failed on.
class RecordStatementTest : public RecordDbTest {
 protected:
  sql::Statement prepare(std::string_view text) {
    auto st = c.prepare(text);
    EXPECT_TRUE(st.ok()) << text;
    return std::move(st).value();
  }
};

inline void exec(sql::Connection& c, const std::string& sql, const std::vector<sql::Param>& params = {}) {
  auto r = c.execute(sql, params);
  ASSERT_TRUE(r.ok()) << sql << ": " << r.error().message;
}

inline void insert_arena(sql::Connection& c, const std::string& id, const std::string& updated_at = "2025-01-01T00:00:00.000Z") {
  exec(c,
       "INSERT INTO arenas (id, name, slug, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?4)",
       {id, "Arena " + id, "slug-" + id, updated_at});
}

}  // namespace kv::testing
