/*
 * Tests the row-to-JSON mappers for arenas, courts, tables, categories, menu banners, stock
 * movements, products and bookings, and the list loaders built on them. Mappers run through
 * query_one_as on the connection that RecordDbTest provides. Some mappers are strict, so a wrong
 * type or a missing column fails the whole record; others fall back to null or defaults for
 * certain members. List loaders leave out rows that fail to map and also fill a by_id index.
 * Product and booking readers take a RecordIndex of categories or courts and embed the matching
 * entry.
 */
#include "store/venue_records.h"

#include <gtest/gtest.h>

#include "record_test_db.h"
#include "store/list_loaders.h"
#include "store/product_records.h"
#include "store/value_readers.h"

namespace kv {
namespace {

using nlohmann::json;
using testing::exec;
using testing::insert_arena;

class VenueRecordsTest : public testing::RecordDbTest {
 protected:
  // Runs the SQL and maps its first row with the given mapper; params default to none.
  Result<json> map_one(std::string_view sql, const std::function<Result<json>(const sql::Row&)>& mapper,
                       const Params& params = {}) {
    return query_one_as<json>(c, sql, params, mapper);
  }
};

TEST_F(VenueRecordsTest, ArenaRecordMembersAndOrder) {
  exec(c,
       "INSERT INTO arenas (id, name, slug, city, address, phone, pix_key, open_hour, close_hour, "
       "require_waiter_approval, mp_connected, mp_email, mp_nickname, created_at, updated_at, receipt_logo) "
       "VALUES ('a1','Arena','arena','Teresina, PI','Rua 1','8699','chave',7,22,1,1,'','nick',"
       "'2025-01-01T00:00:00.000Z','2025-01-02T00:00:00.000Z',NULL)");
  // The arena mapper reads columns by name, so SELECT * works whatever the column order.
  auto arena = map_one("SELECT * FROM arenas", &arena_row_to_json);
  ASSERT_TRUE(arena.ok()) << arena.error().message;
  const json& a = *arena;
  // All 17 members are present, including receiptLogo as null.
  EXPECT_EQ(a.size(), 17u);
  EXPECT_EQ(a["pixKey"], "chave");
  EXPECT_TRUE(a["receiptLogo"].is_null());
  EXPECT_EQ(a["openHour"], 7);
  EXPECT_EQ(a["requireWaiterApproval"], true);
  EXPECT_EQ(a["mpConnected"], true);
  // mpEnabled is true here along with mpConnected; in the next test both turn false together.
  EXPECT_EQ(a["mpEnabled"], true);
  EXPECT_TRUE(a["mpEmail"].is_null());  // empty text becomes null
  EXPECT_EQ(a["mpNickname"], "nick");
  // nlohmann::json keeps object keys sorted, so the dump starts with address, city, closeHour,
  // createdAt whatever order the mapper set them in.
  EXPECT_EQ(a.dump().rfind(R"({"address":"Rua 1","city":"Teresina, PI","closeHour":22,"createdAt":)", 0), 0u)
      << a.dump();
}

TEST_F(VenueRecordsTest, ArenaMercadoPagoMembersAreLenient) {
  // A row without the Mercado Pago columns still maps, as not connected.
  auto arena = map_one(
      "SELECT 'a1' AS id, 'n' AS name, 's' AS slug, 'c' AS city, '' AS address, '' AS phone, "
      "'' AS pix_key, NULL AS receipt_logo, 6 AS open_hour, 23 AS close_hour, "
      "0 AS require_waiter_approval, 'x' AS mp_connected, 't' AS created_at, 'u' AS updated_at",
      &arena_row_to_json);
  ASSERT_TRUE(arena.ok()) << arena.error().message;
  EXPECT_EQ((*arena)["mpConnected"], false);
  EXPECT_EQ((*arena)["mpEnabled"], false);
  EXPECT_TRUE((*arena)["mpEmail"].is_null());
  EXPECT_TRUE((*arena)["mpNickname"].is_null());

  // A required member that is missing fails the whole record.
  auto missing = map_one("SELECT 'a1' AS id", &arena_row_to_json);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "Invalid column name: name");
}

TEST_F(VenueRecordsTest, StrictPositionalMappers) {
  struct Case {
    const char* sql;
    std::string error;  // empty: maps
  };
  // The court mapper reads by position: index 2 is name, 4 is hourly_rate, 5 covered, 6 active, 7
  // sort_order and 8 created_at. Without aliases, the error names the column by its expression
  // text, such as NULL or 80.5.
  const Case cases[] = {
      {"SELECT 'c1','a1','Quadra','AREIA',8000,1,0,2,'t'", ""},
      {"SELECT 'c1','a1',NULL,'AREIA',8000,1,0,2,'t'", "Invalid column type Null at index: 2, name: NULL"},
      {"SELECT 'c1','a1','Quadra','AREIA',80.5,1,0,2,'t'", "Invalid column type Real at index: 4, name: 80.5"},
      {"SELECT 'c1','a1','Quadra','AREIA','8000',1,0,2,'t'",
       "Invalid column type Text at index: 4, name: '8000'"},
      {"SELECT 'c1','a1','Quadra','AREIA',8000,1,0,2", "Invalid column index: 8"},
  };
  for (const auto& tc : cases) {
    auto r = map_one(tc.sql, &court_row_to_json);
    if (tc.error.empty()) {
      ASSERT_TRUE(r.ok()) << tc.sql << ": " << r.error().message;
      EXPECT_EQ(r->dump(),
                R"({"active":false,"arenaId":"a1","covered":true,"createdAt":"t","hourlyRate":8000,)"
                R"("id":"c1","name":"Quadra","sortOrder":2,"sport":"AREIA"})");
    } else {
      ASSERT_FALSE(r.ok()) << tc.sql;
      EXPECT_EQ(r.error().message, tc.error) << tc.sql;
    }
  }
}

TEST_F(VenueRecordsTest, CourtListLeavesOutUnmappableRowsAndFiltersActive) {
  exec(c,
       "INSERT INTO courts (id, arena_id, name, hourly_rate, active, sort_order, created_at) VALUES "
       "('c1','a1','Um',8000,1,1,'t'), ('c2','a1','Dois',75.5,1,2,'t'), ('c3','a1','Tres',9000,0,3,'t'),"
       "('c4','a2','Outra',9000,1,0,'t')");
  auto all = list_courts(c, "a1", false);
  ASSERT_TRUE(all.ok()) << all.error().message;
  // c4 belongs to another arena and is excluded; c2 is dropped without failing the list, leaving
  // c1 and c3.
  ASSERT_EQ(all->list.size(), 2u);  // the REAL rate of c2 fails to map
  EXPECT_EQ(all->list[0]["id"], "c1");
  EXPECT_EQ(all->list[1]["id"], "c3");
  EXPECT_EQ(all->list[1]["active"], false);
  // by_id holds the same two mapped courts as the list.
  EXPECT_EQ(all->by_id.size(), 2u);
  EXPECT_EQ(all->by_id.at("c3")["name"], "Tres");

  // With the active filter set, the inactive c3 also drops out.
  auto active = list_courts(c, "a1", true);
  ASSERT_TRUE(active.ok());
  ASSERT_EQ(active->list.size(), 1u);
  EXPECT_EQ(active->list[0]["id"], "c1");
}

TEST_F(VenueRecordsTest, TablesCategoriesBannersAndStock) {
  exec(c,
       "INSERT INTO tables_map (id, arena_id, number, qr_token, label, created_at) VALUES "
       "('t2','a1',2,NULL,'Mesa 2','t'), ('t1','a1',1,'tok','Mesa 1','t')");
  auto tables = list_tables(c, "a1", false);
  ASSERT_TRUE(tables.ok());
  ASSERT_EQ(tables->list.size(), 2u);
  // t1 comes first although it was inserted second; area BAR, capacity 4 and active true appear
  // even though the insert omits them.
  EXPECT_EQ(tables->list[0].dump(),
            R"({"active":true,"area":"BAR","arenaId":"a1","capacity":4,"createdAt":"t","id":"t1",)"
            R"("label":"Mesa 1","number":1,"qrToken":"tok"})");
  EXPECT_TRUE(tables->list[1]["qrToken"].is_null());

  // An arena with no tables is a success with an empty list and an empty index, not an error.
  auto none = list_tables(c, "empty", true);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->list.empty());
  EXPECT_TRUE(none->by_id.empty());

  exec(c, "INSERT INTO categories (id, arena_id, name, destination, sort_order) VALUES ('k1','a1','Bebidas','BAR',1)");
  auto cats = list_categories(c, "a1");
  ASSERT_TRUE(cats.ok());
  EXPECT_EQ(cats->list.at(0).dump(),
            R"({"arenaId":"a1","destination":"BAR","id":"k1","name":"Bebidas","sortOrder":1})");

  exec(c,
       "INSERT INTO menu_banners (id, arena_id, title, subtitle, image_url, active, sort_order, created_at) "
       "VALUES ('m1','a1','Promo','Hoje',NULL,0,3,'t')");
  auto banner = map_one(
      "SELECT id, arena_id, title, subtitle, image_url, active, sort_order, created_at FROM menu_banners",
      &menu_banner_row_to_json);
  ASSERT_TRUE(banner.ok());
  EXPECT_EQ(banner->dump(),
            R"({"active":false,"arenaId":"a1","createdAt":"t","id":"m1","imageUrl":null,"sortOrder":3,)"
            R"("subtitle":"Hoje","title":"Promo"})");
  // The public banner form keeps only id, title, subtitle, imageUrl and active, leaving out
  // arenaId, createdAt and sortOrder.
  auto menu = map_one("SELECT id, title, subtitle, image_url, active FROM menu_banners",
                      &menu_banner_public_row_to_json);
  ASSERT_TRUE(menu.ok());
  EXPECT_EQ(menu->dump(), R"({"active":false,"id":"m1","imageUrl":null,"subtitle":"Hoje","title":"Promo"})");

  exec(c,
       "INSERT INTO stock_movements (id, product_id, delta, reason, reference_id, notes, created_at) "
       "VALUES ('s1','p1',-3,'VENDA','o1','','t')");
  auto move = map_one("SELECT id, product_id, delta, reason, reference_id, notes, created_at FROM stock_movements",
                      &stock_movement_row_to_json);
  ASSERT_TRUE(move.ok());
  // A negative delta maps unchanged.
  EXPECT_EQ((*move)["delta"], -3);
  EXPECT_EQ((*move)["referenceId"], "o1");
}

class ProductRecordTest : public VenueRecordsTest {
 protected:
  // image is an sql::Param, so tests can pass NULL, an empty string or text; updated_at defaults
  // to one second after the epoch.
  void insert_product(const std::string& id, const std::string& name, const sql::Param& image,
                      const std::string& updated_at = "1970-01-01T00:00:01.000Z",
                      const std::string& category = "k1") {
    exec(c,
         "INSERT INTO products (id, arena_id, category_id, name, image_url, created_at, updated_at) "
         "VALUES (?1,'a1',?2,?3,?4,'t',?5)",
         {id, category, name, image, updated_at});
  }

  // Prepares a lookup by id and maps it in public or raw form; on failure it records a test
  // failure and returns null JSON, so the checks that follow fail without crashing.
  json product(const std::string& id, bool public_form, const RecordIndex& categories = {}) {
    auto st = c.prepare("SELECT * FROM products WHERE id = ?1");
    EXPECT_TRUE(st.ok());
    auto r = public_form ? query_product_public(*st, {id}, categories) : query_product_raw(*st, {id}, categories);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? *r : json();
  }
};

TEST_F(ProductRecordTest, BuiltInCoconutImage) {
  // Surrounding spaces and letter case in the name do not stop the match, and a NULL image is
  // replaced by the built-in path.
  insert_product("p1", "  Água de Coco  ", nullptr);
  // An empty image counts as absent, and the extra word NATURAL does not stop the match.
  insert_product("p2", "ÁGUA DE COCO NATURAL", "");
  // A name without "água de coco" keeps its null image.
  insert_product("p3", "Coco gelado", nullptr);
  for (bool pub : {false, true}) {
    EXPECT_EQ(product("p1", pub)["imageUrl"], "/images/products/agua-de-coco.webp");
    EXPECT_EQ(product("p2", pub)["imageUrl"], "/images/products/agua-de-coco.webp");
    EXPECT_TRUE(product("p3", pub)["imageUrl"].is_null());
  }
}

TEST_F(ProductRecordTest, DataUrlImageFormsAndPlainValues) {
  const std::string data = "data:image/png;base64,iVBORw0KGgo=";
  insert_product("p1", "Suco", data, "1970-01-01T00:00:01.000Z");
  insert_product("p2", "Suco", data, "not a time");
  insert_product("p3", "Coco", "data:image/png,raw");
  insert_product("p4", "Coco", "/images/products/suco.webp");

  // The public form swaps a base64 data URL for an API path whose v is updated_at in milliseconds:
  // 00:00:01.000 after the epoch gives 1000.
  EXPECT_EQ(product("p1", true)["imageUrl"], "/api/products/p1/image?v=1000");
  // The raw form returns the stored data URL unchanged.
  EXPECT_EQ(product("p1", false)["imageUrl"], data);
  // An updated_at that does not parse as a time gives v=0 rather than an error.
  EXPECT_EQ(product("p2", true)["imageUrl"], "/api/products/p2/image?v=0");
  for (bool pub : {false, true}) {
    // A data URL without ";base64", and a plain path, are kept in both forms.
    EXPECT_EQ(product("p3", pub)["imageUrl"], "data:image/png,raw");  // a stored value is never replaced
    EXPECT_EQ(product("p4", pub)["imageUrl"], "/images/products/suco.webp");
  }
}

TEST_F(ProductRecordTest, CategoryFromCallerMapAndMembers) {
  insert_product("p1", "Suco", nullptr, "2025-01-01T00:00:00.000Z", "k1");
  insert_product("p2", "Suco", nullptr, "2025-01-01T00:00:00.000Z", "unknown");
  RecordIndex cats{{"k1", json{{"id", "k1"}, {"name", "Bebidas"}}}};
  json p1 = product("p1", true, cats);
  // The public product has 24 members; unit UN, minStockQty 5, trackStock true and featured false
  // appear though the insert omits them.
  EXPECT_EQ(p1.size(), 24u);
  EXPECT_EQ(p1["category"]["name"], "Bebidas");
  EXPECT_EQ(p1["unit"], "UN");
  EXPECT_EQ(p1["minStockQty"], 5);
  EXPECT_EQ(p1["trackStock"], true);
  EXPECT_EQ(p1["featured"], false);
  EXPECT_TRUE(p1["barcode"].is_null());
  EXPECT_TRUE(p1["expiresAt"].is_null());
  json p2 = product("p2", true, cats);
  // A category id missing from the caller's index gives a null category, and the rest of the
  // record still maps.
  EXPECT_TRUE(p2["category"].is_null());
  EXPECT_EQ(p2["name"], "Suco");
}

TEST_F(ProductRecordTest, SingleRowReadOutcomes) {
  insert_product("p1", "Suco", nullptr);
  auto missing = load_product_raw(c, "zz", {});
  ASSERT_FALSE(missing.ok());
  // An unknown id is the plain no-row case.
  EXPECT_TRUE(missing.error().no_rows());

  auto st = c.prepare("SELECT * FROM products WHERE id = ?1 AND arena_id = ?2");
  ASSERT_TRUE(st.ok());
  auto wrong = query_product_raw(*st, {"p1"}, {});
  ASSERT_FALSE(wrong.ok());
  // A statement with two placeholders given one value fails with the parameter-count message.
  EXPECT_EQ(wrong.error().message, "Wrong number of parameters passed to query. Got 1, needed 2");

  // A price stored as REAL fails the read with the column error.
  exec(c, "UPDATE products SET price_cents = 12.5 WHERE id = 'p1'");
  auto bad = load_product_public(c, "p1", {});
  ASSERT_FALSE(bad.ok());
  // price_cents is read strictly, so a REAL 12.5 fails the whole read with ColumnType.
  EXPECT_EQ(bad.error().kind, ErrorKind::ColumnType);
}

class BookingRecordTest : public VenueRecordsTest {
 protected:
  // duration_minutes is an sql::Param so tests can store NULL, an integer or text; every booking
  // goes to arena a1, court c1 and order o1, and students_json defaults to an empty array.
  void insert_booking(const std::string& id, int start_hour, int start_minute, int duration_hours,
                      const sql::Param& duration_minutes, const std::string& students = "[]") {
    exec(c,
         "INSERT INTO bookings (id, arena_id, court_id, customer_name, date, start_hour, start_minute, "
         "duration_hours, duration_minutes, price_cents, students_json, order_id, created_at, updated_at) "
         "VALUES (?1,'a1','c1','Caio','2025-03-07',?2,?3,?4,?5,12000,?6,'o1','t','u')",
         {id, start_hour, start_minute, duration_hours, duration_minutes, students});
  }
  // Loads one booking by id and embeds its court from the given index; on failure it records the
  // failure and returns null JSON.
  json booking(const std::string& id, const RecordIndex& courts = {}) {
    auto r = load_booking_by_id(c, id, courts);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? *r : json();
  }
};

TEST_F(BookingRecordTest, TimesFromMinutesOrHours) {
  insert_booking("b1", 18, 30, 1, 90);
  insert_booking("b2", 18, 0, 2, nullptr);
  insert_booking("b3", 9, 0, 3, 0);

  json b1 = booking("b1");
  // 18 hours plus 30 minutes is 18 + 30/60 = 18.5, emitted as a floating number.
  EXPECT_EQ(b1["startHour"].dump(), "18.5");
  EXPECT_EQ(b1["startMinute"], 30);
  // When duration_minutes is set it wins over duration_hours: 90/60 gives 1.5.
  EXPECT_EQ(b1["durationHours"].dump(), "1.5");
  EXPECT_EQ(b1["durationMinutes"], 90);

  json b2 = booking("b2");
  EXPECT_EQ(b2["startHour"].dump(), "18.0");
  EXPECT_EQ(b2["durationHours"].dump(), "2.0");
  // With NULL minutes they come from hours: 2 × 60 = 120, and durationHours dumps as 2.0.
  EXPECT_EQ(b2["durationMinutes"], 120);

  json b3 = booking("b3");  // zero minutes is a value, not absence
  // Stored 0 minutes override the 3 hours, giving 0.0 hours.
  EXPECT_EQ(b3["durationHours"].dump(), "0.0");
  EXPECT_EQ(b3["durationMinutes"], 0);
}

TEST_F(BookingRecordTest, HoursPastTheRangeOfMinutesAreMalformed) {
  insert_booking("b1", 18, 0, 1, sql::Param());
  // 200000000000000000 hours times 60 is about 1.2e19 minutes, past the int64 maximum of about
  // 9.22e18.
  exec(c, "UPDATE bookings SET duration_hours = ?1 WHERE id = 'b1'", {200000000000000000LL});
  auto b = booking("b1");
  // The out-of-range duration yields 0 minutes and 0.0 hours rather than a wrapped value.
  EXPECT_EQ(b["durationMinutes"], 0);
  EXPECT_EQ(b["durationHours"], 0.0);
}

TEST_F(BookingRecordTest, LenientMembersAndCourt) {
  insert_booking("b1", 18, 0, 2, "noventa", "not json");
  insert_booking("b2", 18, 0, 1, nullptr, R"([{"name":"Ana"}])");
  exec(c, "UPDATE bookings SET start_minute = 'x' WHERE id = 'b1'");
  RecordIndex courts{{"c1", json{{"id", "c1"}, {"name", "Quadra 1"}}}};

  json b1 = booking("b1", courts);
  EXPECT_EQ(b1.size(), 23u);
  // A text start_minute falls back to 0 instead of failing.
  EXPECT_EQ(b1["startMinute"], 0);
  // The text "noventa" counts as absent, so minutes come from the 2 hours: 120.
  EXPECT_EQ(b1["durationMinutes"], 120);  // a text duration_minutes counts as absent
  // students_json that is not valid JSON becomes an empty array.
  EXPECT_EQ(b1["students"], json::array());
  EXPECT_EQ(b1["court"]["name"], "Quadra 1");
  EXPECT_EQ(b1["orderId"], "o1");
  // Absent members take defaults: customerId null, type AVULSO, paid false.
  EXPECT_TRUE(b1["customerId"].is_null());
  EXPECT_EQ(b1["type"], "AVULSO");
  EXPECT_EQ(b1["paid"], false);

  json b2 = booking("b2");
  EXPECT_EQ(b2["students"], json::parse(R"([{"name":"Ana"}])"));
  // With no court index passed, court is null.
  EXPECT_TRUE(b2["court"].is_null());

  // start_hour is required: a REAL value fails the read.
  exec(c, "UPDATE bookings SET start_hour = 18.5 WHERE id = 'b2'");
  // Unlike start_minute, start_hour is strict, so a REAL value fails the read.
  auto bad = load_booking_by_id(c, "b2", {});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, ErrorKind::ColumnType);
}

TEST_F(BookingRecordTest, OrderBookingsListedByStartHour) {
  insert_booking("late", 20, 0, 1, nullptr);
  insert_booking("early", 8, 0, 1, nullptr);
  auto list = list_order_bookings(c, "o1", {});
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  // "early" (hour 8) is listed before "late" (hour 20) despite insertion order.
  EXPECT_EQ((*list)[0]["id"], "early");
  auto none = list_order_bookings(c, "nothing", {});
  ASSERT_TRUE(none.ok());
  // An order with no bookings gives an empty list, not an error.
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace kv
