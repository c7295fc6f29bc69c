/*
 * Tests how run_apply_remote_snapshot merges a pulled JSON snapshot into a bare local store. Each
 * test builds snapshots with the fixture helpers, applies them through the fixture's apply wrapper
 * and reads the resulting rows back through StoreProbe. Most tests follow the same order: a first
 * snapshot seeds rows, then the test edits rows or queues operations in sync_outbox with
 * store.enqueue, then a second snapshot shows what the pull may overwrite, delete or must leave
 * alone. The queued operations, their retry counts and the active arena kept in sync_meta are the
 * shared state that decides every outcome.
 */
#include "sync/snapshot_apply.h"

#include <gtest/gtest.h>

#include <thread>

#include "store/dates.h"
#include "store/clock.h"
#include "sync/outbox_push.h"
#include "sync_fixture.h"

namespace kv::test {
namespace {

// Each test gets its own temporary directory and store, so rows never carry over from one test to
// another.
class SnapshotApply : public ::testing::Test {
 protected:
  // open_bare_store gives a store with no arena yet, which is why the first apply of each test
  // creates the arena row.
  void SetUp() override {
    dir_ = unique_temp_dir("apply");
    db = open_bare_store(dir_);
    store = StoreProbe{db};
  }
  // db is replaced by an empty LocalDb first, so the old store object is destroyed before its
  // directory is removed.
  void TearDown() override {
    db = LocalDb();
    std::filesystem::remove_all(dir_);
  }

  // A failed apply is recorded as a non-fatal expectation with its message, and an empty notice
  // list is returned so the test goes on and its later checks still report what differs.
  std::vector<NewAlertNotice> apply(const json& snapshot) {
    auto r = run_apply_remote_snapshot(db, snapshot);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? *r : std::vector<NewAlertNotice>{};
  }

  // Only the arena member is set and every list is absent, so applying base() alone deletes
  // nothing from the business tables.
  json base(const std::string& arena = "A1") { return json{{"arena", arena_json(arena)}}; }

  std::filesystem::path dir_;
  LocalDb db;
  StoreProbe store;
};

TEST_F(SnapshotApply, SnapshotsWithoutAnArenaIdChangeNothing) {
  // The cases cover a top-level object, a top-level array, an arena with no id, a blank id, a
  // numeric id, and an arena given as a bare string; the last one also carries a products list,
  // showing that lists are ignored when the arena id cannot be read.
  for (const json& snapshot : {json::object(), json::array(), json{{"arena", {{"name", "x"}}}},
                               json{{"arena", {{"id", ""}}}}, json{{"arena", {{"id", 5}}}},
                               json{{"arena", "A1"}, {"products", json::array({product_json("p", "A1")})}}}) {
    EXPECT_TRUE(apply(snapshot).empty());
    EXPECT_EQ(store.rows("arenas"), 0) << snapshot.dump();
    EXPECT_EQ(store.rows("products"), 0);
  }
}

TEST_F(SnapshotApply, WritesArenaAndSetsActiveArena) {
  // The first apply both creates the arena row and records its id under active_arena_id.
  apply(base("A1"));
  EXPECT_EQ(store.rows("arenas"), 1);
  EXPECT_EQ(store.text("SELECT value FROM sync_meta WHERE key = 'active_arena_id'"), "A1");
  // A later snapshot updates the arena but keeps its created_at.
  json s = base("A1");
  s["arena"]["name"] = "Novo Nome";
  // The later createdAt is ignored for an existing arena; the stored value stays the one written
  // by the first apply.
  s["arena"]["createdAt"] = "2099-01-01T00:00:00.000Z";
  apply(s);
  EXPECT_EQ(store.text("SELECT name FROM arenas WHERE id = 'A1'"), "Novo Nome");
  EXPECT_EQ(store.text("SELECT created_at FROM arenas WHERE id = 'A1'"), "2025-01-01T00:00:00.000Z");
}

// A list member has three states: absent or not an array leaves rows alone, an array replaces the
// set of rows, and an empty array deletes every row that has no queued operation.
TEST_F(SnapshotApply, ListsPresentEmptyAndAbsent) {
  json s = base();
  s["products"] = {product_json("p1", "A1"), product_json("p2", "A1")};
  apply(s);
  EXPECT_EQ(store.rows("products"), 2);

  json absent = base();  // no "products": nothing deleted
  apply(absent);
  EXPECT_EQ(store.rows("products"), 2);

  json not_array = base();
  not_array["products"] = json::object();
  apply(not_array);
  EXPECT_EQ(store.rows("products"), 2);

  json one = base();
  one["products"] = {product_json("p1", "A1")};
  // p2 is missing from this list and has no queued operation, so it is deleted: two rows become
  // one.
  apply(one);
  EXPECT_EQ(store.rows("products"), 1);

  // The queued upsert protects p1, so the empty list that follows deletes nothing and the count
  // stays at 1.
  store.enqueue("product", "p1", "upsert", {{"id", "p1"}});
  json empty = base();
  empty["products"] = json::array();
  apply(empty);
  EXPECT_EQ(store.rows("products"), 1) << "a pending product survives an empty list";
}

// Members of the wrong type fall back to defaults instead of failing the whole snapshot.
TEST_F(SnapshotApply, ReadsMembersLeniently) {
  json s = base();
  json p = product_json("p1", "A1");
  // With "available" removed, the column reads as 0.
  p.erase("available");
  p["priceCents"] = 12.5;   // a fraction reads as 0
  p["stockQty"] = "7";      // a string reads as 0
  p["barcode"] = 789;       // optional text of another type reads as NULL
  s["products"] = {p};
  json b1 = booking_json("b1", "A1", "KV-1", false);
  // A null duration is stored as SQL NULL, while a null students member is stored as the JSON text
  // "null".
  b1["durationMinutes"] = nullptr;
  b1["students"] = nullptr;
  json b2 = booking_json("b2", "A1", "KV-2", false);
  b2["durationMinutes"] = 90;
  b2["startMinute"] = 30;
  b2["students"] = {"Ana", "Bia"};
  s["bookings"] = {b1, b2};
  json o = order_json("o1", "A1");
  json pay = payment_json("pay1", "o1");
  // itemsPaid given as an object instead of an array is stored as an empty JSON array.
  pay["itemsPaid"] = {{"itemId", "x"}};
  o["payments"] = {pay};
  s["orders"] = {o};
  apply(s);

  EXPECT_EQ(store.count("SELECT available FROM products WHERE id = 'p1'"), 0);
  EXPECT_EQ(store.count("SELECT price_cents FROM products WHERE id = 'p1'"), 0);
  EXPECT_EQ(store.count("SELECT stock_qty FROM products WHERE id = 'p1'"), 0);
  EXPECT_EQ(store.count("SELECT barcode IS NULL FROM products WHERE id = 'p1'"), 1);
  EXPECT_EQ(store.count("SELECT duration_minutes IS NULL FROM bookings WHERE id = 'b1'"), 1);
  EXPECT_EQ(store.count("SELECT start_minute FROM bookings WHERE id = 'b1'"), 0);
  EXPECT_EQ(store.text("SELECT students_json FROM bookings WHERE id = 'b1'"), "null");
  EXPECT_EQ(store.text("SELECT students_json FROM bookings WHERE id = 'b2'"), R"(["Ana","Bia"])");
  EXPECT_EQ(store.count("SELECT duration_minutes FROM bookings WHERE id = 'b2'"), 90);
  EXPECT_EQ(store.text("SELECT items_paid FROM payments WHERE id = 'pay1'"), "[]");

  // b3 keeps booking_json's own students value, which is stored as "[]", unlike the explicit null
  // of b1.
  json b3 = booking_json("b3", "A1", "KV-3", false);
  json s2 = base();
  s2["bookings"] = {b3};
  apply(s2);
  EXPECT_EQ(store.text("SELECT students_json FROM bookings WHERE id = 'b3'"), "[]");
}

// "durationHours" is read as an integer whose minutes must fit a signed
// 64-bit integer; past that it is malformed and reads as 0.
TEST_F(SnapshotApply, DurationHoursWhoseMinutesOverflowReadAsZero) {
  // kMaxHours is the largest hour count whose minutes still fit: kMaxHours * 60 <= INT64_MAX,
  // while (kMaxHours + 1) * 60 overflows. The same holds for the negative bound -kMaxHours. 2e17
  // hours, as an integer or as a double, gives 1.2e19 minutes, past INT64_MAX of about 9.22e18;
  // INT64_MIN overflows when multiplied by 60; and UINT64_MAX does not fit a signed integer at
  // all.
  constexpr int64_t kMaxHours = INT64_MAX / 60;
  const std::pair<json, int64_t> cases[] = {
      {json(kMaxHours), kMaxHours},   {json(-kMaxHours), -kMaxHours},
      {json(kMaxHours + 1), 0},       {json(200'000'000'000'000'000), 0},
      {json(INT64_MIN), 0},           {json(UINT64_MAX), 0},
      {json(2.0e17), 0},              {json(3), 3},
  };
  // The same booking id b1 is applied each time, so every case overwrites the previous row; the
  // column holds hours, not minutes.
  for (const auto& [hours, stored] : cases) {
    json s = base();
    json b = booking_json("b1", "A1", "KV-1", false);
    b["durationHours"] = hours;
    s["bookings"] = {b};
    apply(s);
    EXPECT_EQ(store.count("SELECT duration_hours FROM bookings WHERE id = 'b1'"), stored) << hours.dump();
  }
}

// Switching to another arena removes the old arena's rows only when sync_outbox is empty; a queued
// operation keeps everything.
TEST_F(SnapshotApply, SwitchToAnotherArenaWipesOnlyWithAnEmptyOutbox) {
  json first = base("A1");
  first["products"] = {product_json("p1", "A1")};
  first["orders"] = {order_json("o1", "A1")};
  apply(first);

  {
    // With a queued operation nothing is wiped.
    store.enqueue("order", "o1", "update", {{"id", "o1"}});
    json other = base("B2");
    other["products"] = {product_json("p9", "B2")};
    // Even though nothing is wiped, active_arena_id still moves to the snapshot's arena.
    apply(other);
    EXPECT_EQ(store.rows("arenas"), 2);
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM products WHERE arena_id = 'A1'"), 1);
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM orders WHERE id = 'o1'"), 1);
    EXPECT_EQ(store.text("SELECT value FROM sync_meta WHERE key = 'active_arena_id'"), "B2");
  }

  // Emptying the outbox and removing B2 by hand leaves A1 as the only other arena, so the switch
  // to C3 removes A1 and all its rows; orders are removed even though the C3 snapshot carries no
  // orders list.
  store.exec("DELETE FROM sync_outbox");
  store.exec("DELETE FROM arenas WHERE id = 'B2'");
  json other = base("C3");
  other["products"] = {product_json("p7", "C3")};
  apply(other);
  EXPECT_EQ(store.rows("arenas"), 1);
  EXPECT_EQ(store.text("SELECT id FROM arenas"), "C3");
  EXPECT_EQ(store.rows("orders"), 0);
  EXPECT_EQ(store.rows("products"), 1);
}

// One row in each of the 16 business tables, all of arena `a`.
json full_arena_snapshot(const std::string& a) {
  // Items and payments are nested inside their order, and not given as top-level lists.
  const std::string ts = "2025-01-01T00:00:00.000Z";
  json s{{"arena", arena_json(a)}};
  json o = order_json("o-" + a, a);
  o["items"] = {item_json("i-" + a, "o-" + a)};
  o["payments"] = {payment_json("pay-" + a, "o-" + a)};
  s["orders"] = {o};
  s["products"] = {product_json("p-" + a, a)};
  s["stockMovements"] = {
      {{"id", "m-" + a}, {"productId", "p-" + a}, {"delta", 1}, {"reason", "ENTRADA"}, {"createdAt", ts}}};
  s["courts"] = {{{"id", "c-" + a}, {"arenaId", a}, {"name", "Quadra"}, {"createdAt", ts}}};
  s["tables"] = {{{"id", "t-" + a}, {"arenaId", a}, {"number", 1}, {"label", "Mesa 1"}, {"createdAt", ts}}};
  s["categories"] = {{{"id", "cat-" + a}, {"arenaId", a}, {"name", "Bebidas"}}};
  s["menuBanners"] = {{{"id", "mb-" + a}, {"arenaId", a}, {"title", "Promo"}}};
  s["bookings"] = {booking_json("b-" + a, a, "KV-" + a, false)};
  s["cashRegisters"] = {{{"id", "cr-" + a}, {"arenaId", a}, {"status", "ABERTO"}, {"openedAt", ts}}};
  s["financialEntries"] = {{{"id", "f-" + a}, {"arenaId", a}, {"date", "2025-01-01"}, {"kind", "RECEITA"},
                            {"amountCents", 100}, {"method", "PIX"}, {"createdAt", ts}}};
  s["tableAlerts"] = {alert_json("al-" + a, a, "CHAMADO_GARCOM", "Chamado", "Mesa 1", "ATENDIDO")};
  s["staffUsers"] = {staff_json("u-" + a, a, "ana")};
  s["staffTimeClocks"] = {{{"id", "tc-" + a}, {"arenaId", a}, {"staffUserId", "u-" + a}, {"clockInAt", ts}}};
  return s;
}

// The switch is decided against every local arena, so it does not matter
// which id sorts first: with an empty outbox every other arena goes with all
// its rows, while the snapshot's own arena keeps the rows of lists the
// snapshot leaves out.
TEST_F(SnapshotApply, ArenaSwitchRemovesEveryOtherArenaWhateverTheIdOrder) {
  // Both orders of the ids are tried, so the result cannot hinge on which arena id sorts first.
  const std::pair<std::string, std::string> cases[] = {{"arena-a", "arena-z"}, {"arena-z", "arena-a"}};
  for (const auto& [old_arena, new_arena] : cases) {
    SCOPED_TRACE(old_arena + " -> " + new_arena);
    // Each case opens its own directory and store in place of the fixture's; the fixture's own
    // directory is still removed in TearDown.
    const auto dir = unique_temp_dir("switch");
    db = open_bare_store(dir);
    store = StoreProbe{db};

    apply(full_arena_snapshot(old_arena));
    // Switched while an operation is queued: both arenas stay.
    auto op = store.enqueue("product", "p-" + old_arena, "upsert", json::object());
    apply(full_arena_snapshot(new_arena));
    EXPECT_EQ(store.rows("arenas"), 2);
    // A parked operation still counts as queued.
    store.exec("UPDATE sync_outbox SET retries = ?1", {static_cast<long long>(kParkedAfterRejections)});
    apply(full_arena_snapshot(new_arena));
    EXPECT_EQ(store.rows("arenas"), 2);
    // Two products, one from each arena, show that the old arena's rows were kept as well.
    EXPECT_EQ(store.rows("products"), 2);

    // Deleting the only queued operation empties the outbox, so the next switch is allowed to
    // wipe.
    store.exec("DELETE FROM sync_outbox WHERE op_id = ?1", {op});
    json next = full_arena_snapshot(new_arena);
    // courts is left out: the new arena's court from the earlier applies must survive, while the
    // old arena's court goes along with its arena.
    next.erase("courts");
    apply(next);
    // Pairs of local table name and id prefix; the "tables" list is stored in tables_map, and
    // arenas has an empty prefix because an arena's id is the arena name itself.
    const std::pair<const char*, const char*> tables[] = {
        {"arenas", ""},          {"courts", "c-"},         {"tables_map", "t-"},       {"categories", "cat-"},
        {"products", "p-"},      {"menu_banners", "mb-"},  {"orders", "o-"},           {"order_items", "i-"},
        {"payments", "pay-"},    {"bookings", "b-"},       {"cash_registers", "cr-"},  {"financial_entries", "f-"},
        {"stock_movements", "m-"}, {"table_alerts", "al-"}, {"staff_users", "u-"},     {"staff_time_clocks", "tc-"},
    };
    for (const auto& [table, prefix] : tables) {
      EXPECT_EQ(store.rows(table), 1) << table;
      EXPECT_EQ(store.text(std::string("SELECT id FROM ") + table), prefix + new_arena) << table;
    }
    EXPECT_EQ(store.text("SELECT value FROM sync_meta WHERE key = 'active_arena_id'"), new_arena);

    // The per-case store is closed and its directory removed before the next case opens a fresh
    // one.
    db = LocalDb();
    store = StoreProbe{db};
    std::filesystem::remove_all(dir);
  }
}

// A row that a queued operation names keeps its local values and is not deleted when the pull
// leaves it out.
TEST_F(SnapshotApply, PendingRowsAreNeitherOverwrittenNorDeleted) {
  json s = base();
  s["orders"] = {order_json("o1", "A1", 1), order_json("o2", "A1", 2), order_json("o3", "A1", 3)};
  apply(s);
  // Local edits to o1 and o2 that the remote does not know about.
  store.exec("UPDATE orders SET customer_name = 'local' WHERE id IN ('o1', 'o2')");
  store.enqueue("order", "o1", "update", {{"id", "o1"}});
  // An operation of another entity naming the order protects it too.
  store.enqueue("tableAlert", "al1", "resolve", {{"orderId", "o2"}});

  json next = base();
  json changed = order_json("o1", "A1", 1);
  changed["customerName"] = "remote";
  next["orders"] = {changed};
  // o1 carries a remote change, o2 is absent but named through the alert's orderId payload, and o3
  // is absent with nothing queued, so only o3 goes.
  apply(next);
  EXPECT_EQ(store.text("SELECT customer_name FROM orders WHERE id = 'o1'"), "local");
  EXPECT_EQ(store.text("SELECT customer_name FROM orders WHERE id = 'o2'"), "local");
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM orders WHERE id = 'o3'"), 0);
}

// A queued operation on an item or a payment protects its whole order, including the order's other
// items and payments.
TEST_F(SnapshotApply, OrderWithPendingItemOrPaymentKeepsItselfAndItsParts) {
  json s = base();
  json o1 = order_json("o1", "A1", 1);
  o1["items"] = {item_json("i1", "o1"), item_json("i2", "o1")};
  o1["payments"] = {payment_json("pay1", "o1")};
  json o2 = order_json("o2", "A1", 2);
  o2["payments"] = {payment_json("pay2", "o2")};
  json o3 = order_json("o3", "A1", 3);
  o3["items"] = {item_json("i3", "o3")};
  s["orders"] = {o1, o2, o3};
  apply(s);

  // Operations without "orderId" in their payload.
  store.enqueue("orderItem", "i1", "status", {{"kitchenStatus", "PRONTO"}});
  store.enqueue("payment", "pay2", "create", json::object());

  json next = base();
  next["orders"] = json::array();
  // The empty orders list would delete all three orders; o3 and its item i3 go because nothing
  // queued refers to them.
  apply(next);
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM orders WHERE id IN ('o1', 'o2')"), 2);
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM order_items WHERE order_id = 'o1'"), 2);
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM payments WHERE id IN ('pay1', 'pay2')"), 2);
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM orders WHERE id = 'o3'"), 0);
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM order_items WHERE id = 'i3'"), 0);
}

// An item's order_id comes from the item's own orderId member, not from the order it is nested in.
TEST_F(SnapshotApply, ItemsTakeTheirOwnOrderIdAndPendingItemsAreNotOverwritten) {
  json s = base();
  json o1 = order_json("o1", "A1");
  o1["items"] = {item_json("i1", "o-other", "primeiro")};
  s["orders"] = {o1};
  apply(s);
  EXPECT_EQ(store.text("SELECT order_id FROM order_items WHERE id = 'i1'"), "o-other");

  // Once i1 has a queued operation, its later description from the pull is not written.
  store.enqueue("orderItem", "i1", "status", json::object());
  o1["items"] = {item_json("i1", "o1", "segundo")};
  s["orders"] = {o1};
  apply(s);
  EXPECT_EQ(store.text("SELECT description FROM order_items WHERE id = 'i1'"), "primeiro");
}

// A pulled line records the booking the remote names. One that names none
// (the member missing, null, not a text or a blank text) keeps the booking
// it records here; a court line new here is matched among the bookings
// linked to its comanda, the snapshot's own included.
TEST_F(SnapshotApply, LinesKeepTheBookingTheyChargeWhenThePullNamesNone) {
  // An item's bookingId is stored only when it is a non-blank text; the numeric 7 of "odd" is
  // stored as NULL.
  json s = base();
  json o1 = order_json("o1", "A1");
  json court = item_json("court", "o1", "Quadra 1 — 08:00 às 09:00");
  court["bookingId"] = "b1";
  json odd = item_json("odd", "o1");
  odd["bookingId"] = 7;
  o1["items"] = {court, odd, item_json("bar", "o1")};
  s["orders"] = {o1};
  apply(s);
  EXPECT_EQ(store.text("SELECT booking_id FROM order_items WHERE id = 'court'"), "b1");
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM order_items WHERE booking_id IS NULL AND id IN ('odd', 'bar')"), 2);

  // Pulled back without the member, with null, with a number, with a blank
  // text.
  const std::optional<json> members[] = {std::nullopt, json(nullptr), json(7), json(""), json(" \t")};
  // Every variant of a missing booking is applied to the same line; the changed kitchen status
  // shows that the row is updated while its booking_id is kept.
  for (const std::optional<json>& named : members) {
    json again = item_json("court", "o1", "Quadra 1 — 08:00 às 09:00");
    again["kitchenStatus"] = "ENTREGUE";
    if (named) again["bookingId"] = *named;
    o1["items"] = {again};
    s["orders"] = {o1};
    apply(s);
    EXPECT_EQ(store.text("SELECT booking_id || '/' || kitchen_status FROM order_items WHERE id = 'court'"),
              "b1/ENTREGUE")
        << (named ? named->dump() : "absent");
  }

  // Written on another computer: the line and the booking it charges, linked
  // to the comanda, come together; the line says nothing of the booking.
  json remote_court = item_json("remote-court", "o1", "Quadra 1 — 18:00 às 19:00");
  // remote_court names no booking; b1 and b2 are both linked to o1, and since b1 is already
  // recorded on the court line, the new line ends up on b2.
  remote_court["destination"] = "QUADRA";
  json b1 = booking_json("b1", "A1", "KV-1", false);
  b1["orderId"] = "o1";
  b1["startHour"] = 8;
  json b2 = booking_json("b2", "A1", "KV-2", false);
  b2["orderId"] = "o1";
  o1["items"] = {court, remote_court};
  s["orders"] = {o1};
  s["courts"] = {
      {{"id", "court-1"}, {"arenaId", "A1"}, {"name", "Quadra 1"}, {"createdAt", "2025-01-01T00:00:00.000Z"}}};
  s["bookings"] = {b1, b2};
  apply(s);
  EXPECT_EQ(store.text("SELECT booking_id FROM order_items WHERE id = 'remote-court'"), "b2");
  EXPECT_EQ(store.text("SELECT booking_id FROM order_items WHERE id = 'court'"), "b1");
}

// A court line pulled without its booking, before the booking it charges is
// linked to its comanda, is matched by the pull that brings the link; a
// blank booking text is never stored.
TEST_F(SnapshotApply, ACourtLineIsMatchedByThePullThatLinksItsBooking) {
  // The line's booking is blank and booking b is not yet linked to any order, so no booking can be
  // matched at first.
  json s = base();
  s["courts"] = {
      {{"id", "court-1"}, {"arenaId", "A1"}, {"name", "Quadra 1"}, {"createdAt", "2025-01-01T00:00:00.000Z"}}};
  json o1 = order_json("o1", "A1");
  json line = item_json("remote-court", "o1", "Quadra 1 — 18:00 às 19:00");
  line["destination"] = "QUADRA";
  line["bookingId"] = "";
  o1["items"] = {line};
  s["orders"] = {o1};
  json b = booking_json("b", "A1", "KV-1", false);
  s["bookings"] = {b};
  apply(s);
  // The blank bookingId is stored as NULL, not as an empty text.
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM order_items WHERE id = 'remote-court' AND booking_id IS NULL"), 1);

  // Linking b to o1 lets the next pull match the line to it.
  b["orderId"] = "o1";
  s["bookings"] = {b};
  // The pull is applied twice, so the match must also hold when the line already records the
  // booking.
  for (int pull = 0; pull < 2; ++pull) {
    apply(s);
    EXPECT_EQ(store.text("SELECT booking_id FROM order_items WHERE id = 'remote-court'"), "b") << pull;
  }
}

// A group payment operation is keyed by the reservation code, so it protects every booking that
// carries that code.
TEST_F(SnapshotApply, PendingGroupPaymentProtectsEveryBookingOfTheCode) {
  json s = base();
  s["bookings"] = {booking_json("b1", "A1", "KV-ABC", false), booking_json("b2", "A1", "KV-ABC", false),
                   booking_json("b3", "A1", "KV-XYZ", false)};
  apply(s);
  store.exec("UPDATE bookings SET paid = 1 WHERE reservation_code = 'KV-ABC'");
  store.enqueue("booking", "KV-ABC", "mark_group_paid", {{"reservationCode", "KV-ABC"}});

  json next = base();
  next["bookings"] = {booking_json("b1", "A1", "KV-ABC", false), booking_json("b3", "A1", "KV-XYZ", false)};
  // b1 is sent as unpaid and b2 is left out, yet both keep their local paid = 1; b3 has another
  // code and is applied as usual.
  apply(next);
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM bookings WHERE reservation_code = 'KV-ABC' AND paid = 1"), 2)
      << "neither overwritten (b1) nor deleted (b2)";
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM bookings WHERE id = 'b3'"), 1);
}

// A clash with an account that has a queued operation leaves that account whole and keeps the
// incoming account out.
TEST_F(SnapshotApply, StaffUsernameClashRespectsPendingLocalAccount) {
  json s = base();
  s["staffUsers"] = {staff_json("u-local", "A1", "joao")};
  apply(s);
  store.exec("UPDATE staff_users SET name = 'editado' WHERE id = 'u-local'");
  store.enqueue("staffUser", "u-local", "upsert", {{"id", "u-local"}});

  // The remote gives "joao" to another id: the pending local account stays
  // whole (not deleted by the clash, not replaced through the unique key).
  json next = base();
  // Differing only in case from the local "joao" is still a clash; while the local account is
  // pending, u-remote is not inserted at all.
  next["staffUsers"] = {staff_json("u-remote", "A1", "JOAO")};
  apply(next);
  EXPECT_EQ(store.text("SELECT name FROM staff_users WHERE id = 'u-local'"), "editado");
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM staff_users WHERE id = 'u-remote'"), 0);

  // Once pushed, the next pull resolves the clash in the remote's favour.
  store.exec("DELETE FROM sync_outbox");
  apply(next);
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM staff_users WHERE id = 'u-local'"), 0);
  EXPECT_EQ(store.text("SELECT username FROM staff_users WHERE id = 'u-remote'"), "joao");
}

// With no queued operation, a username that matches only when case is ignored still counts as a
// clash, and the local account is deleted.
TEST_F(SnapshotApply, CaseOnlyUsernameClashDeletesTheLocalAccount) {
  json s = base();
  s["staffUsers"] = {staff_json("u1", "A1", "maria")};
  apply(s);
  store.exec("UPDATE staff_users SET username = 'Maria' WHERE id = 'u1'");
  json next = base();
  next["staffUsers"] = {staff_json("u2", "A1", "MARIA")};
  apply(next);
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM staff_users WHERE id = 'u1'"), 0);
  EXPECT_EQ(store.text("SELECT username FROM staff_users WHERE id = 'u2'"), "maria");
}

// The clash check sees the accounts as the list leaves them: a name freed or
// taken earlier in the same list counts, letters compare ignoring case (also
// beyond ASCII), and both the snapshot's arena and the element's own arena
// are searched.
TEST_F(SnapshotApply, UsernameClashesFollowEarlierElementsOfTheSameList) {
  json s = base();
  s["staffUsers"] = {staff_json("u1", "A1", "bia"), staff_json("u2", "A1", "carla"),
                     staff_json("u3", "A1", "dora")};
  apply(s);
  // A capital letter outside ASCII, so the case-blind comparison must also cover it.
  store.exec("UPDATE staff_users SET username = 'Élio' WHERE id = 'u3'");
  // Rows of another arena stay put while an operation is queued.
  store.enqueue("product", "p-x", "upsert", json::object());
  // Accounts in two other arenas, one in each, with names that differ only in case.
  store.exec("INSERT INTO staff_users(id, arena_id, name, username, password_hash, created_at, updated_at) "
             "VALUES ('b1', 'B2', 'Eva', 'Eva', 'h', 't', 't'), ('c1', 'C3', 'Eva', 'eva', 'h', 't', 't')");

  json next = base();
  next["staffUsers"] = {
      staff_json("u1", "A1", "duda"),   // frees "bia" ...
      staff_json("u2", "A1", "BIA"),    // ... which u2 then takes: u1 stays
      staff_json("n1", "A1", "Fabi"),   // a new name ...
      staff_json("n2", "A1", "fabi"),   // ... taken again later in the list: n1 gives way
      staff_json("n3", "A1", "ÉLIO"),   // u3 holds it as "Élio": u3 gives way
      staff_json("n4", "B2", "EVA"),    // clashes in its own arena B2, not in C3
      staff_json("u1", "A1", "duda"),   // an account never clashes with itself
  };
  apply(next);
  // u1 and u2 survive by swapping names within the list; n1, u3 and b1 are deleted by the clashes
  // that the list creates, and c1 in C3 is left untouched.
  EXPECT_EQ(store.text("SELECT username FROM staff_users WHERE id = 'u1'"), "duda");
  EXPECT_EQ(store.text("SELECT username FROM staff_users WHERE id = 'u2'"), "bia");
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM staff_users WHERE id IN ('n1', 'u3', 'b1')"), 0);
  EXPECT_EQ(store.text("SELECT username FROM staff_users WHERE id = 'n2'"), "fabi");
  EXPECT_EQ(store.text("SELECT username FROM staff_users WHERE id = 'n3'"), "élio");
  EXPECT_EQ(store.text("SELECT username FROM staff_users WHERE id = 'n4'"), "eva");
  EXPECT_EQ(store.text("SELECT username FROM staff_users WHERE id = 'c1'"), "eva");
}

// Removing a staff user first clears its references in items, payments and cash registers, then
// deletes its clock entries, except those with a queued operation.
TEST_F(SnapshotApply, MissingStaffUserIsDetachedAndDeletedButPendingClockEntriesStay) {
  json s = base();
  s["staffUsers"] = {staff_json("u1", "A1", "ana"), staff_json("u2", "A1", "bia")};
  json o = order_json("o1", "A1");
  json it = item_json("i1", "o1");
  it["staffUserId"] = "u1";
  o["items"] = {it};
  json pay = payment_json("pay1", "o1");
  pay["staffUserId"] = "u1";
  o["payments"] = {pay};
  s["orders"] = {o};
  s["cashRegisters"] = {{{"id", "c1"}, {"arenaId", "A1"}, {"status", "ABERTO"}, {"staffUserId", "u1"},
                         {"openedAt", "2025-01-01T00:00:00.000Z"}}};
  s["staffTimeClocks"] = {
      {{"id", "t1"}, {"arenaId", "A1"}, {"staffUserId", "u1"}, {"clockInAt", "2025-01-01T08:00:00.000Z"}},
      {{"id", "t2"}, {"arenaId", "A1"}, {"staffUserId", "u1"}, {"clockInAt", "2025-01-02T08:00:00.000Z"}}};
  apply(s);
  // The signed-in user is u2, whom the next pull replaces with u2-new under the same username.
  store.exec("INSERT INTO sync_meta(key, value) VALUES ('current_staff_id', 'u2')");
  // Only t2 has a queued operation, so only t2 may outlive the deletion of its user.
  store.enqueue("staffClock", "t2", "out", {{"id", "t2"}});

  json next = base();
  next["staffUsers"] = {staff_json("u2-new", "A1", "bia")};
  apply(next);
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM staff_users WHERE id = 'u1'"), 0);
  EXPECT_EQ(store.count("SELECT staff_user_id IS NULL FROM order_items WHERE id = 'i1'"), 1);
  EXPECT_EQ(store.count("SELECT staff_user_id IS NULL FROM payments WHERE id = 'pay1'"), 1);
  EXPECT_EQ(store.count("SELECT staff_user_id IS NULL FROM cash_registers WHERE id = 'c1'"), 1);
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM staff_time_clocks WHERE id = 't1'"), 0);
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM staff_time_clocks WHERE id = 't2'"), 1) << "pending entry kept";
  // The signed-in user is found again by username.
  EXPECT_EQ(store.text("SELECT value FROM sync_meta WHERE key = 'current_staff_id'"), "u2-new");
}

// The sync engine ends the remote identity of a user the pull leaves
// inactive or absent; the local session stays, stale, for the staff gate.
TEST_F(SnapshotApply, TellsWhenThePullLeavesTheSignedInUserInactiveOrAbsent) {
  // One scenario of the signed-in user; session_after is the expected current_staff_id afterwards,
  // with "" meaning no row.
  struct Case {
    const char* name;
    json staff_users;  // null: the member is missing
    bool signed_in;
    bool told;
    const char* session_after;
  };
  const Case cases[] = {
      {"deactivated", json::array({staff_json("u1", "A1", "ana", false)}), true, true, "u1"},
      {"removed", json::array({staff_json("u2", "A1", "bia")}), true, true, "u1"},
      {"re-created under a new id", json::array({staff_json("u1-new", "A1", "ana")}), true, true, "u1-new"},
      {"still active", json::array({staff_json("u1", "A1", "ana")}), true, false, "u1"},
      {"staff list missing", nullptr, true, false, "u1"},
      {"nobody signed in", json::array(), false, false, ""},
  };
  // Each case reapplies u1 as active and resets the session key, so the cases do not depend on one
  // another.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json before = base();
    before["staffUsers"] = {staff_json("u1", "A1", "ana")};
    apply(before);
    store.exec("DELETE FROM sync_meta WHERE key = 'current_staff_id'");
    if (c.signed_in) store.exec("INSERT INTO sync_meta(key, value) VALUES ('current_staff_id', 'u1')");

    json next = base();
    if (!c.staff_users.is_null()) next["staffUsers"] = c.staff_users;
    int told = 0;
    bool store_held = false;
    // The third argument is called when the pull leaves the signed-in user inactive or absent.
    // Inside it, a try_with from another thread must fail, which shows the pull still holds the
    // store while the callback runs; join waits for that thread before the callback returns.
    auto r = run_apply_remote_snapshot(db, next, [&] {
      ++told;
      // Still on the pull's turn of the store: nobody else can take it.
      std::thread([&] { store_held = !db.try_with([](sql::Connection&) -> Status { return {}; }); }).join();
    });
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(told, c.told ? 1 : 0);
    EXPECT_EQ(store_held, c.told);
    // value_or("") turns a missing session row into the empty text that the "nobody signed in"
    // case expects.
    EXPECT_EQ(store.text("SELECT value FROM sync_meta WHERE key = 'current_staff_id'").value_or(""),
              c.session_after);
  }
}

// An operation stops protecting its row once its retries reach the parked count: at 4 the local
// name stays, at 5 the remote name overwrites it.
TEST_F(SnapshotApply, ParkedOperationsNoLongerProtect) {
  json s = base();
  s["products"] = {product_json("p1", "A1", "remoto")};
  apply(s);
  store.exec("UPDATE products SET name = 'local' WHERE id = 'p1'");
  auto op = store.enqueue("product", "p1", "upsert", {{"id", "p1"}});
  store.exec("UPDATE sync_outbox SET retries = 4 WHERE op_id = ?1", {op});
  apply(s);
  EXPECT_EQ(store.text("SELECT name FROM products WHERE id = 'p1'"), "local");
  store.exec("UPDATE sync_outbox SET retries = 5 WHERE op_id = ?1", {op});
  apply(s);
  EXPECT_EQ(store.text("SELECT name FROM products WHERE id = 'p1'"), "remoto");
}

// Categories are overwritten even when a queued operation names them, and a stock movement whose
// id already exists keeps its first delta.
TEST_F(SnapshotApply, TablesAndCategoriesAreAlwaysOverwrittenAndStockMovementsOnlyAdded) {
  json s = base();
  s["categories"] = {{{"id", "cat-1"}, {"arenaId", "A1"}, {"name", "Bebidas"}, {"destination", "BAR"}}};
  s["stockMovements"] = {{{"id", "m1"}, {"productId", "p1"}, {"delta", 5}, {"reason", "ENTRADA"},
                          {"createdAt", "2025-01-01T00:00:00.000Z"}}};
  apply(s);
  store.enqueue("category", "cat-1", "upsert", json::object());
  s["categories"][0]["name"] = "Drinks";
  s["stockMovements"][0]["delta"] = 99;
  apply(s);
  EXPECT_EQ(store.text("SELECT name FROM categories WHERE id = 'cat-1'"), "Drinks");
  EXPECT_EQ(store.count("SELECT delta FROM stock_movements WHERE id = 'm1'"), 5);
}

TEST_F(SnapshotApply, AlertNoticesAndClosingOfVanishedAlerts) {
  // A fixed clock makes the resolved_at that the pull writes predictable.
  set_clock_for_testing([] { return TimePoint(std::chrono::milliseconds(1767225600000)); });  // 2026-01-01
  // "old" is already known locally, so its presence in the snapshot yields no notice; gone1 and
  // gone2 are absent from the snapshot, and the pull closes them.
  store.exec("INSERT INTO table_alerts(id, arena_id, table_label, kind, title, detail, status, created_at) "
             "VALUES ('old', 'A1', 'Mesa 1', 'CHAMADO_GARCOM', 't', '', 'PENDENTE', 'x')");
  store.exec("INSERT INTO table_alerts(id, arena_id, table_label, kind, title, detail, status, created_at, resolved_at) "
             "VALUES ('gone1', 'A1', 'Mesa 2', 'CHAMADO_GARCOM', 't', '', 'PENDENTE', 'x', NULL), "
             "('gone2', 'A1', 'Mesa 3', 'CHAMADO_GARCOM', 't', '', 'PENDENTE', 'x', '2025-05-05T00:00:00.000Z')");

  json s = base();
  json with_detail = alert_json("n2", "A1", "NOVA_RESERVA", "Nova reserva", "Quadra 1");
  with_detail["detail"] = "Sábado 18h";
  json with_customer = alert_json("n3", "A1", "PEDIDO_QR", "Pedido", "");
  with_customer["customerName"] = "Rita";
  s["tableAlerts"] = {alert_json("old", "A1", "CHAMADO_GARCOM", "Chamado", "Mesa 1"),
                      alert_json("n1", "A1", "CHAMADO_GARCOM", "Mesa 4 chamou", "Mesa 4"),
                      with_detail,
                      with_customer,
                      alert_json("n4", "A1", "CHAMADO_GARCOM", "", "Mesa 9"),
                      alert_json("n5", "A1", "CHAMADO_GARCOM", "Garçom", "Mesa 5", "ATENDIDO")};
  auto notices = apply(s);
  // The clock is reset before the checks, so a failing ASSERT cannot leave the fixed clock in
  // place for later tests.
  set_clock_for_testing(nullptr);

  ASSERT_EQ(notices.size(), 4u);
  EXPECT_EQ(notices[0].id, "n1");
  EXPECT_EQ(notices[0].title, "Mesa 4 chamou");
  EXPECT_EQ(notices[0].body, "Clique no ícone do Kivrotan na bandeja para atender.");
  EXPECT_EQ(notices[1].title, "Quadra 1 — Nova reserva");
  EXPECT_EQ(notices[1].body, "Sábado 18h");
  EXPECT_EQ(notices[2].kind, "PEDIDO_QR");
  EXPECT_EQ(notices[2].body, "Cliente: Rita • Clique no Kivrotan na bandeja para atender.");
  EXPECT_EQ(notices[3].title, "Novo aviso no Kivrotan") << "an empty title gets the default";

  // A vanished alert is closed rather than deleted; gone1 gets the current time as resolved_at,
  // while gone2 keeps the resolved_at it already had.
  EXPECT_EQ(store.text("SELECT status FROM table_alerts WHERE id = 'gone1'"), "ATENDIDO");
  EXPECT_EQ(store.text("SELECT resolved_at FROM table_alerts WHERE id = 'gone1'"), "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(store.text("SELECT resolved_at FROM table_alerts WHERE id = 'gone2'"), "2025-05-05T00:00:00.000Z");
  // 3 local rows plus the 5 new ids n1 to n5 make 8, with "old" updated in place.
  EXPECT_EQ(store.rows("table_alerts"), 8) << "no alert row is deleted";
}

// The whole snapshot is applied as one transaction: one failing statement undoes every earlier
// write.
TEST_F(SnapshotApply, AFailingStatementRollsBackTheWholeSnapshot) {
  json s = base();
  s["courts"] = {{{"id", "c1"}, {"arenaId", "A1"}, {"name", "Quadra 1"}, {"createdAt", "x"}}};
  s["menuBanners"] = {{{"id", "mb1"}, {"arenaId", "A1"}, {"title", "Promo"}}};
  // Dropping menu_banners makes the banner write fail after the arena and the court have already
  // been written.
  store.exec("DROP TABLE menu_banners");
  auto r = run_apply_remote_snapshot(db, s);
  ASSERT_FALSE(r.ok());
  // The error message names the table whose statement failed.
  EXPECT_NE(r.error().message.find("menu_banners"), std::string::npos) << r.error().message;
  EXPECT_EQ(store.rows("courts"), 0);
  EXPECT_EQ(store.rows("arenas"), 0);
}

}  // namespace
}  // namespace kv::test
