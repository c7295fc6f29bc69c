/*
 * Runs the list loaders against a test database. The active arena comes from sync_meta, or else
 * from the later of the arenas inserted here. A comanda without rows gives empty lists, duplicate
 * ids stay in the list, and a bind failure surfaces as an error.
 */
#include "store/list_loaders.h"

#include <gtest/gtest.h>

#include "record_test_db.h"
#include "store/venue_records.h"

namespace kv {
namespace {

using nlohmann::json;
using testing::exec;
using testing::insert_arena;

class ListLoadersTest : public testing::RecordDbTest {};

TEST_F(ListLoadersTest, ActiveArenaRecord) {
  auto none = load_active_arena(c);
  ASSERT_FALSE(none.ok());
  // With no arena row the loader fails, and its message ends with the database's no-rows text
  // after its own prefix.
  EXPECT_EQ(none.error().message, "Arena não encontrada no banco local: Query returned no rows");

  insert_arena(c, "a1", "2025-01-01T00:00:00.000Z");
  insert_arena(c, "a2", "2025-02-01T00:00:00.000Z");
  auto latest = load_active_arena(c);
  ASSERT_TRUE(latest.ok()) << latest.error().message;
  EXPECT_EQ((*latest)["id"], "a2");

  // The active_arena_id key takes precedence over the arena created later.
  exec(c, "INSERT INTO sync_meta (key, value) VALUES ('active_arena_id', 'a1')");
  EXPECT_EQ((*load_active_arena(c))["id"], "a1");

  // A damaged row of the active arena is the mapper's error, not a silent gap.
  exec(c, "UPDATE arenas SET open_hour = 6.5 WHERE id = 'a1'");
  auto bad = load_active_arena(c);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, ErrorKind::ColumnType);
}

TEST_F(ListLoadersTest, EmptyListsForAComandaWithoutRows) {
  // list_order_items and list_order_payments share one signature, so one loop checks both through
  // function pointers.
  for (auto* r : {&list_order_items, &list_order_payments}) {
    auto list = (*r)(c, "o-empty");
    ASSERT_TRUE(list.ok());
    EXPECT_TRUE(list->empty());
  }
  auto cats = list_categories(c, "a1");
  ASSERT_TRUE(cats.ok());
  EXPECT_TRUE(cats->list.empty());
}

TEST_F(ListLoadersTest, DuplicateIdsStayInTheListAndTheLaterWinsTheIndex) {
  // A temporary table without the primary key shadows the real one, so two
  // rows can share an id.
  exec(c,
       "CREATE TEMP TABLE categories (id TEXT, arena_id TEXT, name TEXT, destination TEXT, "
       "sort_order INTEGER)");
  exec(c,
       "INSERT INTO temp.categories VALUES ('k1','a1','Primeira','BAR',1), ('k1','a1','Segunda','BAR',2),"
       "('k2','a1',NULL,'BAR',3)");
  // The list keeps both k1 rows in query order, while by_id, filled in the same pass, ends up
  // holding the last one seen.
  auto cats = list_categories(c, "a1");
  ASSERT_TRUE(cats.ok());
  ASSERT_EQ(cats->list.size(), 2u);  // k2 has no name and is left out
  EXPECT_EQ(cats->list[0]["name"], "Primeira");
  EXPECT_EQ(cats->list[1]["name"], "Segunda");
  ASSERT_EQ(cats->by_id.size(), 1u);
  EXPECT_EQ(cats->by_id.at("k1")["name"], "Segunda");
}

TEST_F(ListLoadersTest, BindFailureIsAnError) {
  auto st = c.prepare("SELECT * FROM payments WHERE order_id = ?1 AND id = ?2");
  ASSERT_TRUE(st.ok());
  // The statement needs two parameters but gets one, so the failure comes from binding, before any
  // row reaches the mapper.
  auto r = map_rows_leniently(*st, {"o1"}, [](const sql::Row&) -> Result<json> { return json(); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Wrong number of parameters passed to query. Got 1, needed 2");
}

}  // namespace
}  // namespace kv
