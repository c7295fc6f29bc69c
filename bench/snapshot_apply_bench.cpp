// Applying a remote snapshot of 10,000 rows, against inserting the same rows
// with prepared statements in one raw transaction.
//
// Both start every iteration from empty business tables of a file store set
// up as the program sets it up (WAL, synchronous NORMAL). The raw reference
// gets its values already bound-ready; the apply reads them from JSON and
// does its pending checks, deletions and alert bookkeeping.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/local_db.h"
#include "store/schema.h"
#include "store/sqlite.h"
#include "store/sync_meta.h"
#include "sync/snapshot_apply.h"
#include "sync/snapshot_tables.h"

namespace {

using json = nlohmann::json;

// Every row's arenaId points to this id, so all rows in the snapshot belong to its single arena
// object.
const std::string kArena = "arena-bench";
// One fixed timestamp for every createdAt and updatedAt, so the snapshot is the same on every run.
const std::string kTs = "2025-01-01T00:00:00.000Z";

// The same prefix and index always give the same id, which is how references line up across lists:
// product 73 gets categoryId "cat-23" (73 % 50), which is one of the 50 categories.
std::string id(const char* prefix, int i) { return std::string(prefix) + "-" + std::to_string(i); }

// The counts below add up to 7,000 top-level rows, plus 2,000 items and 1,000 payments nested in
// the orders, which is the 10,000 rows the apply is measured on.
json build_snapshot() {
  json s;
  s["arena"] = {{"id", kArena}, {"name", "Arena"}, {"slug", "arena"}, {"createdAt", kTs}, {"updatedAt", kTs}};
  // The make callback is generic so each list can pass its own lambda; the member is filled with
  // make(0) through make(n-1) in index order.
  auto list = [&](const char* member, int n, auto make) {
    json a = json::array();
    for (int i = 0; i < n; ++i) a.push_back(make(i));
    s[member] = std::move(a);
  };
  list("courts", 100, [](int i) {
    return json{{"id", id("court", i)}, {"arenaId", kArena}, {"name", "Quadra"}, {"sport", "AREIA"},
                {"hourlyRate", 8000}, {"covered", false}, {"active", true}, {"sortOrder", i}, {"createdAt", kTs}};
  });
  list("tables", 200, [](int i) {
    return json{{"id", id("table", i)}, {"arenaId", kArena}, {"number", i}, {"qrToken", id("qr", i)},
                {"label", "Mesa"}, {"area", "BAR"}, {"capacity", 4}, {"active", true}, {"createdAt", kTs}};
  });
  list("categories", 50, [](int i) {
    return json{{"id", id("cat", i)}, {"arenaId", kArena}, {"name", "Categoria"}, {"destination", "BAR"},
                {"sortOrder", i}};
  });
  // categoryId cycles through i % 50, so every product references one of the 50 categories built
  // above.
  list("products", 2000, [](int i) {
    return json{{"id", id("prod", i)},   {"arenaId", kArena},     {"categoryId", id("cat", i % 50)},
                {"name", "Produto"},     {"priceCents", 500 + i}, {"costCents", 200},
                {"stockQty", 10},        {"minStockQty", 2},      {"trackStock", true},
                {"available", true},     {"showInMenu", true},    {"featured", false},
                {"destination", "BAR"},  {"createdAt", kTs},      {"updatedAt", kTs}};
  });
  list("menuBanners", 50, [](int i) {
    return json{{"id", id("banner", i)}, {"arenaId", kArena}, {"title", "Promo"}, {"active", true},
                {"sortOrder", i}, {"createdAt", kTs}};
  });
  // Each order nests two items and one payment; item ids 2i and 2i+1 never overlap between orders:
  // order 3 gets item-6 and item-7.
  list("orders", 1000, [](int i) {
    json items = json::array();
    for (int k = 0; k < 2; ++k) {
      items.push_back({{"id", id("item", i * 2 + k)}, {"orderId", id("order", i)}, {"description", "Item"},
                       {"quantity", 1}, {"unitPriceCents", 500}, {"totalCents", 500}, {"destination", "BAR"},
                       {"source", "PDV"}, {"kitchenStatus", "PENDENTE"}, {"createdAt", kTs}, {"updatedAt", kTs}});
    }
    // A one-element array holding the single payment, with an empty itemsPaid list.
    json payments = json::array({{{"id", id("pay", i)}, {"orderId", id("order", i)}, {"amountCents", 1000},
                                  {"method", "PIX"}, {"createdAt", kTs}, {"itemsPaid", json::array()}}});
    return json{{"id", id("order", i)}, {"arenaId", kArena}, {"code", i + 1}, {"status", "FECHADA"},
                {"openedAt", kTs}, {"updatedAt", kTs}, {"items", items}, {"payments", payments}};
  });
  // courtId cycles through i % 100, matching the 100 courts.
  list("bookings", 1500, [](int i) {
    return json{{"id", id("booking", i)}, {"reservationCode", id("KV", i)}, {"arenaId", kArena},
                {"courtId", id("court", i % 100)}, {"customerName", "Cliente"}, {"date", "2030-01-01"},
                {"startHour", 18}, {"durationHours", 1}, {"priceCents", 8000}, {"status", "CONFIRMADO"},
                {"paid", false}, {"createdAt", kTs}, {"updatedAt", kTs}};
  });
  list("cashRegisters", 100, [](int i) {
    return json{{"id", id("cash", i)}, {"arenaId", kArena}, {"status", "FECHADO"}, {"openingCents", 0},
                {"openedAt", kTs}};
  });
  list("financialEntries", 1000, [](int i) {
    return json{{"id", id("fin", i)}, {"arenaId", kArena}, {"date", "2025-01-01"}, {"kind", "RECEITA"},
                {"description", "Venda"}, {"amountCents", 1000}, {"method", "PIX"}, {"createdAt", kTs}};
  });
  // productId uses i below 800, so every movement references one of the 2,000 products.
  list("stockMovements", 800, [](int i) {
    return json{{"id", id("mov", i)}, {"productId", id("prod", i)}, {"delta", -1}, {"reason", "VENDA"},
                {"createdAt", kTs}};
  });
  list("tableAlerts", 100, [](int i) {
    return json{{"id", id("alert", i)}, {"arenaId", kArena}, {"tableLabel", "Mesa"}, {"kind", "CHAMADO_GARCOM"},
                {"title", "Chamado"}, {"status", "ATENDIDO"}, {"createdAt", kTs}};
  });
  list("staffUsers", 100, [](int i) {
    return json{{"id", id("staff", i)}, {"arenaId", kArena}, {"name", "Pessoa"}, {"username", id("user", i)},
                {"passwordHash", "h"}, {"role", "GARCOM"}, {"active", true}, {"createdAt", kTs},
                {"updatedAt", kTs}};
  });
  return s;
}

// A table description paired with its rows already turned into bound parameters, so the raw
// benchmark's timed loop does no JSON work.
struct RawRows {
  const kv::SnapshotTable* table;
  std::vector<std::vector<kv::sql::Param>> rows;
};

// The same rows, as bound parameters per table.
std::vector<RawRows> raw_rows(const json& s) {
  std::vector<RawRows> out;
  // Converts each element with snapshot_row_params in array order; the order of the add calls
  // below is the order in which BM_RawPreparedInserts inserts the tables.
  auto add = [&](const kv::SnapshotTable& t, const json& elements) {
    RawRows r{&t, {}};
    for (const auto& e : elements) r.rows.push_back(kv::snapshot_row_params(t, e));
    out.push_back(std::move(r));
  };
  // The arena is a single object, wrapped in a one-element array so it goes through the same path
  // as the lists.
  add(kv::arena_table(), json::array({s["arena"]}));
  add(kv::courts_table(), s["courts"]);
  add(kv::tables_map_table(), s["tables"]);
  add(kv::categories_table(), s["categories"]);
  add(kv::products_table(), s["products"]);
  add(kv::menu_banners_table(), s["menuBanners"]);
  // Items and payments sit inside each order in the snapshot; they are flattened here into their
  // own lists.
  json items = json::array(), payments = json::array();
  for (const auto& o : s["orders"]) {
    for (const auto& i : o["items"]) items.push_back(i);
    for (const auto& p : o["payments"]) payments.push_back(p);
  }
  // Orders are added before their items and payments, so each item or payment row is inserted
  // after the order it references.
  add(kv::orders_table(), s["orders"]);
  add(kv::order_items_table(), items);
  add(kv::payments_table(), payments);
  add(kv::bookings_table(), s["bookings"]);
  add(kv::cash_registers_table(), s["cashRegisters"]);
  add(kv::financial_entries_table(), s["financialEntries"]);
  add(kv::stock_movements_table(), s["stockMovements"]);
  add(kv::table_alerts_table(), s["tableAlerts"]);
  add(kv::staff_users_table(), s["staffUsers"]);
  return out;
}

// The directory name combines the tag and the process id, and it is removed before use, so every
// run starts from a fresh database file; the results of the setup calls are ignored.
kv::LocalDb open_store(const std::string& tag) {
  auto dir = std::filesystem::temp_directory_path() / ("kv-bench-" + tag + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto conn = kv::sql::Connection::open((dir / "kivrotan.db").string());
  (void)conn->execute_batch("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA busy_timeout = 5000;");
  (void)kv::create_schema(*conn);
  (void)kv::run_migrations(*conn);
  (void)kv::ensure_sync_meta_defaults(*conn);
  return kv::LocalDb(std::move(conn).value(), dir / "kivrotan.db", dir);
}

// Deletes rows table by table in the wipe order, keeping the schema and the sync metadata; KV_TRY
// stops at the first failed DELETE, and the resulting status is discarded.
void empty_tables(const kv::LocalDb& db) {
  (void)db.with([](kv::sql::Connection& c) -> kv::Status {
    for (const auto& t : kv::business_tables_wipe_order()) KV_TRY(c.execute("DELETE FROM " + t));
    return {};
  });
}

// Counts every row except the arena: 7,000 from the lists plus 2,000 items and 1,000 payments
// gives 10,000 per iteration.
int64_t row_count(const json& s) {
  int64_t n = 0;
  for (const char* m : {"courts", "tables", "categories", "products", "menuBanners", "orders", "bookings",
                        "cashRegisters", "financialEntries", "stockMovements", "tableAlerts", "staffUsers"})
    n += static_cast<int64_t>(s[m].size());
  for (const auto& o : s["orders"]) n += static_cast<int64_t>(o["items"].size() + o["payments"].size());
  return n;
}

// The snapshot is static, so it is built only once; the store is opened once per benchmark run and
// emptied before each iteration, outside the timed region.
void BM_ApplySnapshot(benchmark::State& st) {
  static const json snapshot = build_snapshot();
  auto db = open_store("apply");
  for (auto _ : st) {
    st.PauseTiming();
    empty_tables(db);
    st.ResumeTiming();
    // The timed part is the full apply: reading the JSON, the pending checks, the deletions, the
    // alert bookkeeping and the inserts.
    auto r = kv::run_apply_remote_snapshot(db, snapshot);
    // Marks the run as failed with the store's message instead of reporting a time.
    if (!r.ok()) st.SkipWithError(r.error().message.c_str());
  }
  st.SetItemsProcessed(st.iterations() * row_count(snapshot));
}

// The rows are converted to parameters once, outside timing; each iteration uses one transaction
// and one prepared statement per table, reused for all of that table's rows.
void BM_RawPreparedInserts(benchmark::State& st) {
  static const json snapshot = build_snapshot();
  static const auto rows = raw_rows(snapshot);
  auto db = open_store("raw");
  for (auto _ : st) {
    st.PauseTiming();
    empty_tables(db);
    st.ResumeTiming();
    auto r = db.with([&](kv::sql::Connection& c) -> kv::Status {
      // If any insert fails, KV_TRY returns that error before commit is reached.
      KV_ASSIGN(auto tx, kv::sql::Transaction::begin(c));
      for (const auto& t : rows) {
        KV_ASSIGN(auto stmt, c.prepare(t.table->insert_sql));
        for (const auto& params : t.rows) KV_TRY(stmt.execute(params));
      }
      // The commit's status becomes the iteration's result.
      return tx.commit();
    });
    if (!r.ok()) st.SkipWithError(r.error().message.c_str());
  }
  st.SetItemsProcessed(st.iterations() * row_count(snapshot));
}

// A second pull of 5,000 staff accounts: every remote account is checked
// for a username clash against the 5,000 local ones.
void BM_ApplyStaffUsers(benchmark::State& st) {
  // Only the arena and 5,000 staff accounts; the ids and usernames are identical on every apply.
  static const json snapshot = [] {
    json s;
    s["arena"] = {{"id", kArena}, {"name", "Arena"}, {"slug", "arena"}, {"createdAt", kTs}, {"updatedAt", kTs}};
    json users = json::array();
    for (int i = 0; i < 5000; ++i) {
      users.push_back({{"id", id("staff", i)}, {"arenaId", kArena}, {"name", "Pessoa"}, {"username", id("User", i)},
                       {"passwordHash", "h"}, {"role", "GARCOM"}, {"active", true}, {"createdAt", kTs},
                       {"updatedAt", kTs}});
    }
    s["staffUsers"] = std::move(users);
    return s;
  }();
  auto db = open_store("staff");
  // The first, untimed apply fills the store with the 5,000 accounts, so every timed apply meets
  // all of them already present locally; if it fails, the loop never runs.
  empty_tables(db);
  if (auto first = kv::run_apply_remote_snapshot(db, snapshot); !first.ok()) {
    st.SkipWithError(first.error().message.c_str());
    return;
  }
  // Nothing is emptied between iterations, so each timed apply checks all 5,000 remote accounts
  // against the same 5,000 local ones.
  for (auto _ : st) {
    auto r = kv::run_apply_remote_snapshot(db, snapshot);
    if (!r.ok()) st.SkipWithError(r.error().message.c_str());
  }
  st.SetItemsProcessed(st.iterations() * 5000);
}

// Reported in milliseconds per iteration.
BENCHMARK(BM_ApplySnapshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyStaffUsers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPreparedInserts)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs the three registered benchmarks.
BENCHMARK_MAIN();
