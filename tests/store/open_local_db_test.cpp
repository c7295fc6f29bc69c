#include "store/open_local_db.h"
#include "build_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "store/dates.h"
#include "store/demo_seed.h"
#include "store/password.h"
#include "store/schema.h"
#include "store/sync_meta.h"
#include "temp_dir.h"

namespace kv {
namespace {

using testing::TempDir;

// Builds options with only the demo staff password set, 4321 by default, so a test can check the
// seeded hashes against a known value.
LocalDbOptions options(const std::string& password = "4321") {
  LocalDbOptions o;
  o.demo_staff_password = password;
  return o;
}

// Runs a query expected to return one row and reads its first column as T. On failure it records a
// non-fatal expectation and returns T{}, so a 0 or an empty string can also mean that the query
// failed.
template <class T>
T one(const LocalDb& db, const std::string& select, const std::vector<sql::Param>& params = {}) {
  auto r = db.with([&](sql::Connection& c) {
    return c.query_row<T>(select, params, [](const sql::Row& row) { return row.get<T>(0); });
  });
  EXPECT_TRUE(r.ok()) << select << ": " << (r.ok() ? "" : r.error().message);
  return r.ok() ? *r : T{};
}

// Like one, but maps every row's first column, giving an empty vector on failure.
template <class T>
std::vector<T> column(const LocalDb& db, const std::string& select, const std::vector<sql::Param>& params = {}) {
  auto r = db.with([&](sql::Connection& c) {
    return c.query_map<T>(select, params, [](const sql::Row& row) { return row.get<T>(0); });
  });
  EXPECT_TRUE(r.ok()) << select << ": " << (r.ok() ? "" : r.error().message);
  return r.ok() ? *r : std::vector<T>{};
}

// table is pasted into the SQL, which lets callers append a WHERE clause, as the sqlite_master
// counts do.
int64_t count(const LocalDb& db, const std::string& table) {
  return one<int64_t>(db, "SELECT COUNT(*) FROM " + table);
}

// Keeps only the permission and special bits (07777) of stat's mode, dropping the file-type bits,
// so the result compares directly with 0700 or 0600.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Opens the store, or records a failure and returns an empty LocalDb, which the later helper calls
// then report through their own failures.
LocalDb open_ok(const std::filesystem::path& dir, const LocalDbOptions& o = options()) {
  auto db = open_local_db(dir, o);
  EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error().message);
  return db.ok() ? std::move(db).value() : LocalDb();
}

// The nested missing folders are created, the folder ends at 0700 and the database at 0600. The
// connection the helpers use has WAL, synchronous NORMAL (1), foreign keys on, a 5000 ms busy
// timeout and a 6 MiB journal size limit (6 << 20 = 6291456 bytes).
TEST(OpenLocalDb, FreshFolderGetsPrivateFolderFileAndPragmas) {
  TempDir tmp;
  auto dir = tmp / "a" / "b" / "data";
  LocalDb db = open_ok(dir);
  ASSERT_TRUE(db.valid());
  EXPECT_EQ(db.data_dir(), dir);
  EXPECT_EQ(db.db_path(), dir / "kivrotan.db");
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(db.db_path()), 0600u);
  EXPECT_EQ(one<std::string>(db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(one<int64_t>(db, "PRAGMA synchronous"), 1);  // NORMAL
  EXPECT_EQ(one<int64_t>(db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(one<int64_t>(db, "PRAGMA busy_timeout"), 5000);
  EXPECT_EQ(one<int64_t>(db, "PRAGMA journal_size_limit"), 6 << 20);
  // sqlite_sequence is left out because SQLite creates it by itself for AUTOINCREMENT tables, so
  // the count covers only the 19 schema tables.
  EXPECT_EQ(count(db, "sqlite_master WHERE type = 'table' AND name != 'sqlite_sequence'"), 19);
  // The 9 indexes of the schema, the 16 of the route index migration and
  // the one of the court lines that record no booking.
  EXPECT_EQ(count(db, "sqlite_master WHERE type = 'index' AND sql IS NOT NULL"), 26);
  // The -wal file follows the database file's mode.
  ASSERT_TRUE(db.with([](sql::Connection& c) -> Status {
                  KV_TRY(c.execute("INSERT INTO sync_meta(key, value) VALUES ('k', 'v')"));
                  return {};
                }).ok());
  auto wal = std::filesystem::path(db.db_path().string() + "-wal");
  ASSERT_TRUE(std::filesystem::exists(wal));
  EXPECT_EQ(mode_of(wal), 0600u);
}

// An existing empty file with mode 0644 is narrowed to 0600. SQLite takes a zero-length file as an
// empty database, so the open builds the schema and seeds it, giving one arena.
TEST(OpenLocalDb, ExistingWideDatabaseFileIsNarrowed) {
  TempDir tmp;
  { std::ofstream(tmp / "kivrotan.db"); }
  ASSERT_EQ(::chmod((tmp / "kivrotan.db").c_str(), 0644), 0);
  LocalDb db = open_ok(tmp.path());
  EXPECT_EQ(mode_of(db.db_path()), 0600u);
  EXPECT_EQ(count(db, "arenas"), 1);
}

TEST(OpenLocalDb, DemoSeedRows) {
  TempDir tmp;
  LocalDb db = open_ok(tmp.path());
  // Seeded row counts for every table, including the tables the seed leaves empty.
  const std::pair<const char*, int64_t> counts[] = {
      {"arenas", 1}, {"courts", 4}, {"tables_map", 12}, {"categories", 5}, {"products", 17},
      {"cash_registers", 1}, {"orders", 1}, {"order_items", 3}, {"payments", 1}, {"bookings", 5},
      {"financial_entries", 2}, {"staff_users", 4}, {"stock_movements", 0}, {"sync_outbox", 0},
      {"table_alerts", 0}, {"menu_banners", 0}, {"staff_time_clocks", 0}, {"cosmos_cache", 0},
  };
  for (const auto& [table, n] : counts) EXPECT_EQ(count(db, table), n) << table;

  // The arena, with its accents and dash.
  EXPECT_EQ(one<std::string>(db, "SELECT name || '|' || slug || '|' || city || '|' || address || '|' || phone "
                                 "|| '|' || open_hour || '|' || close_hour || '|' || require_waiter_approval "
                                 "FROM arenas"),
            "Quadras Jatobá|quadras-jatoba|Teresina, PI|Recanto das Dunas — Zona Sul, Teresina - PI||6|23|0");
  // The pix key is checked only by pattern, and its domain must end in one of the reserved test
  // suffixes.
  std::string pix = one<std::string>(db, "SELECT pix_key FROM arenas");
  EXPECT_TRUE(std::regex_match(pix, std::regex(R"([a-z0-9.\-]+@[a-z0-9.\-]+\.(example|test|invalid))"))) << pix;
  std::string arena_id = one<std::string>(db, "SELECT id FROM arenas");
  // Every row belongs to the demo arena and shares one timestamp.
  for (const char* table : {"courts", "tables_map", "categories", "products", "cash_registers", "orders",
                            "bookings", "financial_entries", "staff_users"})
    EXPECT_EQ(one<int64_t>(db, std::string("SELECT COUNT(*) FROM ") + table + " WHERE arena_id != ?1", {arena_id}), 0)
        << table;
  // One timestamp with millisecond precision and a Z suffix, which every product's created_at and
  // updated_at must equal exactly.
  std::string now = one<std::string>(db, "SELECT created_at FROM arenas");
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << now;
  EXPECT_EQ(one<int64_t>(db, "SELECT COUNT(*) FROM products WHERE created_at != ?1 OR updated_at != ?1", {now}), 0);

  // Rates are in cents, and booleans are stored as 0 or 1, which the || concatenation prints as
  // digits.
  EXPECT_EQ(column<std::string>(db, "SELECT name || ':' || sport || ':' || hourly_rate || ':' || covered || ':' || "
                                    "active FROM courts ORDER BY sort_order"),
            (std::vector<std::string>{"Quadra Areia 01:AREIA:8000:0:1", "Quadra Areia 02:AREIA:8000:0:1",
                                      "Quadra Areia 03 (Coberta):AREIA:9500:1:1", "Campo Society:SOCIETY:18000:0:1"}));
  EXPECT_EQ(column<std::string>(db, "SELECT label || ':' || area || ':' || capacity FROM tables_map ORDER BY number"),
            (std::vector<std::string>{"Mesa 01:BAR:4", "Mesa 02:BAR:4", "Mesa 03:BAR:6", "Mesa 04:BAR:4",
                                      "Deck 05:DECK:6", "Deck 06:DECK:6", "Deck 07:DECK:8", "Deck 08:DECK:4",
                                      "Areia 09:ARENA:6", "Areia 10:ARENA:6", "Society 11:ARENA:10",
                                      "Lounge 12:LOUNGE:8"}));
  // The GLOB drops any token that holds a character outside 0-9a-f, so 12 distinct results mean
  // every table got its own 12-character lowercase hex token.
  auto tokens = column<std::string>(db, "SELECT DISTINCT qr_token FROM tables_map WHERE length(qr_token) = 12 "
                                        "AND qr_token NOT GLOB '*[^0-9a-f]*'");
  EXPECT_EQ(tokens.size(), 12u);
  EXPECT_EQ(column<std::string>(db, "SELECT name || ':' || destination FROM categories ORDER BY sort_order"),
            (std::vector<std::string>{"Cervejas & Baldes:BAR", "Bebidas & Isotônicos:BAR",
                                      "Espetinhos na Brasa:COZINHA", "Porções & Petiscos:COZINHA",
                                      "Aluguel & Acessórios:BALCAO"}));
  // Products, in order, with their category.
  auto products = column<std::string>(
      db,
      "SELECT p.name || '|' || p.description || '|' || c.name || '|' || p.destination || '|' || p.price_cents || "
      "'|' || p.cost_cents || '|' || p.stock_qty || '|' || p.min_stock_qty || '|' || p.track_stock || '|' || "
      "p.image_url || '|' || p.available || p.show_in_menu || p.featured || '|' || p.unit || '|' || "
      "COALESCE(p.barcode, 'null') FROM products p JOIN categories c ON c.id = p.category_id ORDER BY p.rowid");
  ASSERT_EQ(products.size(), 17u);
  // '110' is available, show_in_menu and featured joined without separators, and a NULL barcode
  // prints as the text null through COALESCE.
  EXPECT_EQ(products[0], "Heineken Long Neck 330ml|Estupidamente gelada|Cervejas & Baldes|BAR|1200|620|96|24|1|"
                         "/images/products/heineken-long-neck.webp|110|UN|null");
  EXPECT_EQ(products[4], "Água Mineral 500ml|Sem gás|Bebidas & Isotônicos|BAR|400|120|120|30|1|"
                         "/images/products/agua-mineral.webp|110|UN|null");
  EXPECT_EQ(products[12], "Carne de Sol com Macaxeira|Porção para 3 pessoas com manteiga da terra|"
                          "Porções & Petiscos|COZINHA|6800|2900|18|5|1|/images/products/carne-de-sol-macaxeira.webp|"
                          "110|UN|null");
  // The last product has stock tracking off (0) and a zero cost.
  EXPECT_EQ(products[16], "Colete Society (Jogo)|Kit com 14 coletes higienizados|Aluguel & Acessórios|BALCAO|"
                          "1500|0|6|1|0|/images/products/colete-society.webp|110|UN|null");
  // Sums over all 17 rows cover the products that are not checked one by one.
  EXPECT_EQ(one<int64_t>(db, "SELECT SUM(price_cents) FROM products"), 35800);
  EXPECT_EQ(one<int64_t>(db, "SELECT SUM(stock_qty) FROM products"), 725);

  EXPECT_EQ(one<std::string>(db, "SELECT status || '|' || opening_cents || '|' || notes || '|' || "
                                 "COALESCE(closing_cents, 'null') FROM cash_registers"),
            "ABERTO|30000|Turno Noite — Quadras Jatobá|null");
  // The comanda is joined to its table row, so a broken table_id would return no row, and one
  // would fail.
  EXPECT_EQ(one<std::string>(db, "SELECT o.code || '|' || t.label || '|' || o.customer_name || '|' || o.status "
                                 "FROM orders o JOIN tables_map t ON t.id = o.table_id"),
            "1|Mesa 01|Turma do Heitor (Areia 01)|ABERTA");
  // The LEFT JOIN keeps the court line, which has no product and prints null, while the other two
  // lines print their product's name. ordered_by is empty except on the QR menu line.
  EXPECT_EQ(column<std::string>(
                db, "SELECT i.description || '|' || COALESCE(p.name, 'null') || '|' || i.quantity || '|' || "
                    "i.unit_price_cents || '|' || i.total_cents || '|' || i.destination || '|' || i.source || '|' || "
                    "i.kitchen_status || '|' || i.ordered_by FROM order_items i LEFT JOIN products p "
                    "ON p.id = i.product_id ORDER BY i.rowid"),
            (std::vector<std::string>{
                "Quadra Areia 01 — 18:00 às 19:00|null|1|8000|8000|QUADRA|AGENDA|ENTREGUE|",
                "Balde Heineken (5 Long Necks)|Balde Heineken (5 Long Necks)|2|5500|11000|BAR|GARCOM|ENTREGUE|",
                "Carne de Sol com Macaxeira|Carne de Sol com Macaxeira|1|6800|6800|COZINHA|CARDAPIO_QR|PREPARANDO|Ícaro"}));
  // 8000 + 11000 + 6800 = 25800, the sum of the three line totals.
  EXPECT_EQ(one<int64_t>(db, "SELECT SUM(total_cents) FROM order_items"), 25800);
  // items_paid is an empty JSON array, and the last field compares order_id with the only order,
  // giving 1.
  EXPECT_EQ(one<std::string>(db, "SELECT amount_cents || '|' || method || '|' || payer_name || '|' || notes || '|' "
                                 "|| items_paid || '|' || (order_id = (SELECT id FROM orders)) FROM payments"),
            "5000|PIX|Davi (saiu antes)|Abatimento parcial via Pix|[]|1");

  // Bookings are seeded on the local calendar day of the open, so the test reads
  // today_local_date() instead of a fixed value.
  const std::string today = today_local_date();
  EXPECT_EQ(column<std::string>(
                db, "SELECT c.name || '|' || b.customer_name || '|' || b.start_hour || '|' || b.duration_hours || "
                    "'|' || b.price_cents || '|' || b.type || '|' || b.status || '|' || b.paid || '|' || "
                    "(b.order_id IS NOT NULL) || '|' || b.notes || '|' || b.payment_method || '|' || "
                    "b.reservation_code || '|' || b.start_minute FROM bookings b JOIN courts c ON c.id = b.court_id "
                    "ORDER BY b.rowid"),
            (std::vector<std::string>{
                "Quadra Areia 01|Heitor Valadares|18|1|8000|AVULSO|CONCLUIDO|0|1|Lançado na Mesa 01|PRESENCIAL||0",
                "Quadra Areia 01|Bianca & Grupo (Mensalista)|19|1|8000|MENSALISTA|CONFIRMADO|1|0|Mensalista fixo|"
                "PRESENCIAL||0",
                "Quadra Areia 02|Dadudavev Uruv Uve|19|2|16000|AVULSO|CONFIRMADO|0|0||PRESENCIAL||0",
                "Quadra Areia 03 (Coberta)|Day Use Beach Tennis|20|1|9500|DAY_USE|CONFIRMADO|1|0||PRESENCIAL||0",
                "Campo Society|Pelada do Recanto das Dunas|20|1|18000|MENSALISTA|CONFIRMADO|0|0||PRESENCIAL||0"}));
  // All five bookings fall on today, and only the first is linked to the comanda.
  EXPECT_EQ(one<int64_t>(db, "SELECT COUNT(*) FROM bookings WHERE date = ?1", {today}), 5);
  EXPECT_EQ(one<int64_t>(db, "SELECT COUNT(*) FROM bookings WHERE order_id = (SELECT id FROM orders)"), 1);
  // The comanda's court line charges that booking; the other lines charge none.
  EXPECT_EQ(column<std::string>(db, "SELECT i.destination || '|' || COALESCE(b.customer_name, 'null') FROM order_items "
                                    "i LEFT JOIN bookings b ON b.id = i.booking_id ORDER BY i.rowid"),
            (std::vector<std::string>{"QUADRA|Heitor Valadares", "BAR|null", "COZINHA|null"}));
  // Both entries are dated today: one expense and one income, with amounts in cents.
  EXPECT_EQ(column<std::string>(db, "SELECT kind || '|' || description || '|' || amount_cents || '|' || method || "
                                    "'|' || date FROM financial_entries ORDER BY rowid"),
            (std::vector<std::string>{"DESPESA|Reposição de bebidas (demo)|4200|PIX|" + today,
                                      "RECEITA|Locação de equipamentos (demo)|3000|DINHEIRO|" + today}));
}

// A 97-character hash that verifies with 2468 shows the configured password was used. The raw
// digits must not appear in the hash, and 8516, the environment default, must fail, so the seed
// did not fall back to it.
TEST(OpenLocalDb, DemoStaffAccountsCarryOnlyAHashOfTheConfiguredPassword) {
  TempDir tmp;
  LocalDb db = open_ok(tmp.path(), options("2468"));
  EXPECT_EQ(column<std::string>(db, "SELECT username || '|' || name || '|' || role || '|' || phone || '|' || "
                                    "document || '|' || notes || '|' || active FROM staff_users ORDER BY rowid"),
            (std::vector<std::string>{
                "dono|Edson Barreto|DONO|(00) 90000-0001||Administrador geral da arena (conta de teste)|1",
                "recepcao|Lívia Andrade|RECEPCIONISTA|(00) 90000-0002||Recepção, agenda de quadras e caixa "
                "(conta de teste)|1",
                "garcom|Caio Teixeira|GARCOM|(00) 90000-0003||Atendimento de mesas e entrega de pedidos "
                "(conta de teste)|1",
                "cozinha|Nilton Araújo|COZINHA|(00) 90000-0004||Preparo da cozinha e bar (conta de teste)|1"}));
  auto hashes = column<std::string>(db, "SELECT password_hash FROM staff_users");
  ASSERT_EQ(hashes.size(), 4u);
  for (const auto& h : hashes) {
    EXPECT_EQ(h.size(), 97u);
    EXPECT_EQ(h.find("2468"), std::string::npos);
    EXPECT_TRUE(verify_password("2468", h));
    EXPECT_FALSE(verify_password("8516", h));
  }
}

// A missing and an empty variable both fall back to 8516. The variable is unset at the end so
// later tests see the default.
TEST(OpenLocalDb, DemoPasswordSettingComesFromTheEnvironment) {
  ::unsetenv(kDemoStaffPasswordEnv);
  EXPECT_EQ(local_db_options_from_env().demo_staff_password, "8516");
  ::setenv(kDemoStaffPasswordEnv, "", 1);
  EXPECT_EQ(local_db_options_from_env().demo_staff_password, "8516");
  ::setenv(kDemoStaffPasswordEnv, "9753", 1);
  EXPECT_EQ(local_db_options_from_env().demo_staff_password, "9753");
  ::unsetenv(kDemoStaffPasswordEnv);
}

// A fresh open writes exactly three sync_meta rows: mode set to hybrid, remote_url from the
// build's web origin, and a client_id made of desktop- and a lowercase version-4 UUID.
TEST(OpenLocalDb, SyncMetadataDefaults) {
  TempDir tmp;
  LocalDb db = open_ok(tmp.path());
  EXPECT_EQ(sync_meta_value(db, "mode"), "hybrid");
  EXPECT_EQ(sync_meta_value(db, "remote_url"), kv::build::kWebOrigin);
  auto client = sync_meta_value(db, "client_id");
  ASSERT_TRUE(client);
  EXPECT_TRUE(std::regex_match(*client, std::regex("desktop-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << *client;
  EXPECT_EQ(count(db, "sync_meta"), 3);
}

// The first open is followed by changed settings, a removed demo owner and a reopen. Nothing is
// seeded again and counts stay the same. The settings and client_id survive, and neither
// ensure_demo_staff_accounts nor the reopen recreates the owner.
TEST(OpenLocalDb, SecondOpenAddsNothingAndKeepsSettings) {
  TempDir tmp;
  std::string client;
  {
    LocalDb db = open_ok(tmp.path());
    client = *sync_meta_value(db, "client_id");
    ASSERT_TRUE(upsert_sync_meta(db, "mode", "offline").ok());
    ASSERT_TRUE(upsert_sync_meta(db, "remote_url", "http://127.0.0.1:9").ok());
    // A removed demo owner stays removed.
    ASSERT_TRUE(db.with([](sql::Connection& c) -> Status {
                    KV_TRY(c.execute("DELETE FROM staff_users WHERE username = 'dono'"));
                    return {};
                  }).ok());
    EXPECT_TRUE(db.with([](sql::Connection& c) { return ensure_demo_staff_accounts(c); }).ok());
    EXPECT_EQ(count(db, "staff_users"), 3);
  }
  LocalDb db = open_ok(tmp.path());
  const std::pair<const char*, int64_t> counts[] = {{"arenas", 1}, {"products", 17}, {"orders", 1},
                                                    {"bookings", 5}, {"staff_users", 3}, {"sync_outbox", 0}};
  for (const auto& [table, n] : counts) EXPECT_EQ(count(db, table), n) << table;
  EXPECT_EQ(one<int64_t>(db, "SELECT COUNT(*) FROM staff_users WHERE lower(username) = 'dono'"), 0);
  EXPECT_EQ(sync_meta_value(db, "client_id"), client);
  EXPECT_EQ(sync_meta_value(db, "mode"), "offline");
  EXPECT_EQ(sync_meta_value(db, "remote_url"), "http://127.0.0.1:9");
}

// The seed keys on an empty arenas table. With only the arenas deleted, the reopen seeds again and
// adds a second comanda next to the old order row that stayed.
TEST(OpenLocalDb, DatabaseWithoutArenasIsSeededAgain) {
  TempDir tmp;
  {
    LocalDb db = open_ok(tmp.path());
    ASSERT_TRUE(db.with([](sql::Connection& c) -> Status {
                    KV_TRY(c.execute("DELETE FROM arenas"));
                    return {};
                  }).ok());
  }
  LocalDb db = open_ok(tmp.path());
  EXPECT_EQ(count(db, "arenas"), 1);
  EXPECT_EQ(count(db, "orders"), 2);
}

// Builds a narrower schema by hand with one arena, one table and one booking. The open adds the
// missing columns with their defaults, fills qr_token on the existing table and writes the
// sync_meta defaults. It seeds nothing, because an arena exists.
TEST(OpenLocalDb, OldDatabaseIsUpgradedInPlaceAndNotSeeded) {
  TempDir tmp;
  {
    auto c = sql::Connection::open((tmp / "kivrotan.db").string());
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c->execute_batch(R"SQL(
      CREATE TABLE arenas (id TEXT PRIMARY KEY, name TEXT NOT NULL, slug TEXT NOT NULL UNIQUE,
        city TEXT NOT NULL DEFAULT 'Teresina, PI', address TEXT NOT NULL DEFAULT '',
        phone TEXT NOT NULL DEFAULT '', pix_key TEXT NOT NULL DEFAULT '',
        open_hour INTEGER NOT NULL DEFAULT 6, close_hour INTEGER NOT NULL DEFAULT 23,
        require_waiter_approval INTEGER NOT NULL DEFAULT 0,
        created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
      CREATE TABLE tables_map (id TEXT PRIMARY KEY, arena_id TEXT NOT NULL, number INTEGER NOT NULL,
        label TEXT NOT NULL, area TEXT NOT NULL DEFAULT 'BAR', capacity INTEGER NOT NULL DEFAULT 4,
        active INTEGER NOT NULL DEFAULT 1, created_at TEXT NOT NULL);
      CREATE TABLE bookings (id TEXT PRIMARY KEY, reservation_code TEXT NOT NULL DEFAULT '',
        arena_id TEXT NOT NULL, court_id TEXT NOT NULL, customer_id TEXT, customer_name TEXT NOT NULL,
        customer_phone TEXT NOT NULL DEFAULT '', date TEXT NOT NULL, start_hour INTEGER NOT NULL,
        duration_hours INTEGER NOT NULL DEFAULT 1, price_cents INTEGER NOT NULL,
        type TEXT NOT NULL DEFAULT 'AVULSO', status TEXT NOT NULL DEFAULT 'CONFIRMADO',
        payment_method TEXT NOT NULL DEFAULT 'PRESENCIAL', paid INTEGER NOT NULL DEFAULT 0, order_id TEXT,
        notes TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
      INSERT INTO arenas (id, name, slug, created_at, updated_at)
        VALUES ('old', 'Arena Antiga', 'arena-antiga', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');
      INSERT INTO tables_map (id, arena_id, number, label, created_at) VALUES ('t1', 'old', 1, 'Mesa 01', 'x');
      INSERT INTO bookings (id, arena_id, court_id, customer_name, date, start_hour, price_cents, created_at,
        updated_at) VALUES ('b1', 'old', 'c1', 'Ana', '2024-01-02', 9, 8000, 'x', 'x');
    )SQL").ok());
  }
  LocalDb db = open_ok(tmp.path());
  EXPECT_EQ(one<std::string>(db, "SELECT COALESCE(receipt_logo, 'null') || '|' || mp_connected || '|' || mp_email "
                                 "|| '|' || mp_nickname || '|' || name FROM arenas"),
            "null|0|||Arena Antiga");
  EXPECT_EQ(one<std::string>(db, "SELECT start_minute || '|' || COALESCE(duration_minutes, 'null') || '|' || "
                                 "students_json FROM bookings"),
            "0|null|[]");
  std::string token = one<std::string>(db, "SELECT qr_token FROM tables_map");
  EXPECT_EQ(token.size(), 12u);
  EXPECT_EQ(count(db, "arenas"), 1);
  EXPECT_EQ(count(db, "courts"), 0);
  EXPECT_EQ(count(db, "staff_users"), 0);
  EXPECT_EQ(count(db, "sync_meta"), 3);
  // Upgraded columns end up after the original ones.
  auto arena_cols = column<std::string>(db, "SELECT name FROM pragma_table_info('arenas') ORDER BY cid");
  // ALTER TABLE ADD COLUMN appends, so the 12 original arena columns keep cid 0 to 11 and the four
  // added columns take 12 to 15.
  ASSERT_EQ(arena_cols.size(), 16u);
  EXPECT_EQ(arena_cols[12], "receipt_logo");
  EXPECT_EQ(arena_cols[15], "mp_nickname");
}

// A view named cash_registers makes adding a column fail with SQLite's own message, and the open
// fails. The arenas table that the schema step created is still readable and holds 0 rows.
TEST(OpenLocalDb, MigrationFailingForAnotherReasonFailsTheOpen) {
  TempDir tmp;
  {
    auto c = sql::Connection::open((tmp / "kivrotan.db").string());
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c->execute_batch("CREATE VIEW cash_registers AS SELECT 1 AS id").ok());
  }
  auto db = open_local_db(tmp.path(), options());
  ASSERT_FALSE(db.ok());
  EXPECT_NE(db.error().message.find("Cannot add a column to a view"), std::string::npos) << db.error().message;
  // Nothing was seeded into the half-migrated database.
  auto c = sql::Connection::open((tmp / "kivrotan.db").string());
  ASSERT_TRUE(c.ok());
  auto n = c->query_row<int64_t>("SELECT COUNT(*) FROM arenas", {}, [](const sql::Row& r) { return r.get<int64_t>(0); });
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0);
}

// A trigger aborts the insert into financial_entries partway through the seed. The open reports
// the trigger's text as it stands, and the rows the seed inserted before it are gone as well.
TEST(OpenLocalDb, FailingSeedLeavesNothingAndFailsTheOpen) {
  TempDir tmp;
  {
    auto c = sql::Connection::open((tmp / "kivrotan.db").string());
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(create_schema(*c).ok());
    ASSERT_TRUE(c->execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON financial_entries "
                                 "BEGIN SELECT RAISE(ABORT, 'lançamento recusado'); END;")
                    .ok());
  }
  auto db = open_local_db(tmp.path(), options());
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().message, "lançamento recusado");
  auto c = sql::Connection::open((tmp / "kivrotan.db").string());
  ASSERT_TRUE(c.ok());
  for (const char* table : {"arenas", "courts", "products", "orders", "bookings", "staff_users"}) {
    auto n = c->query_row<int64_t>(std::string("SELECT COUNT(*) FROM ") + table, {},
                                   [](const sql::Row& r) { return r.get<int64_t>(0); });
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 0) << table;
  }
  // Once the cause is gone, the next open seeds in full.
  ASSERT_TRUE(c->execute_batch("DROP TRIGGER refuse").ok());
  LocalDb reopened = open_ok(tmp.path());
  EXPECT_EQ(count(reopened, "financial_entries"), 2);
  EXPECT_EQ(count(reopened, "staff_users"), 4);
}

// Overwrites the root pages of the arenas table and its indexes with 0xff bytes, so counting
// arenas fails as malformed. The open must fail instead of taking the table as empty and seeding,
// which the still readable courts table, left at 0 rows, confirms.
TEST(OpenLocalDb, UnreadableArenaTableFailsTheOpenInsteadOfSeeding) {
  TempDir tmp;
  std::vector<int64_t> roots;
  {
    auto c = sql::Connection::open((tmp / "kivrotan.db").string());
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(create_schema(*c).ok());
    ASSERT_TRUE(run_migrations(*c).ok());
    ASSERT_TRUE(c->execute("INSERT INTO arenas(id, name, slug, created_at, updated_at) "
                           "VALUES ('a', 'Arena', 'arena', 'x', 'x')").ok());
    // The table and its key indexes (COUNT(*) may read any of them).
    auto pages = c->query_map<int64_t>("SELECT rootpage FROM sqlite_master WHERE tbl_name = 'arenas'", {},
                                       [](const sql::Row& r) { return r.get<int64_t>(0); });
    ASSERT_TRUE(pages.ok());
    roots = *pages;
    ASSERT_GE(roots.size(), 2u);
  }
  {
    // Damage the arenas pages only; the rest of the file stays sound.
    std::fstream f(tmp / "kivrotan.db", std::ios::in | std::ios::out | std::ios::binary);
    std::string garbage(4096, '\xff');
    for (int64_t root : roots) {
      // Root page numbers start at 1 and the file is taken to use 4096-byte pages, so page n
      // begins at byte (n - 1) * 4096: root 3 starts at 8192.
      f.seekp((root - 1) * 4096);
      f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
  }
  auto db = open_local_db(tmp.path(), options());
  ASSERT_FALSE(db.ok());
  EXPECT_NE(db.error().message.find("malformed"), std::string::npos) << db.error().message;
  auto c = sql::Connection::open((tmp / "kivrotan.db").string());
  ASSERT_TRUE(c.ok());
  auto n = c->query_row<int64_t>("SELECT COUNT(*) FROM courts", {}, [](const sql::Row& r) { return r.get<int64_t>(0); });
  ASSERT_TRUE(n.ok()) << n.error().message;
  EXPECT_EQ(*n, 0);
}

TEST(OpenLocalDb, FailureTexts) {
  TempDir tmp;
  { std::ofstream(tmp / "plain-file") << "x"; }
  auto under_file = open_local_db(tmp / "plain-file" / "data", options());
  ASSERT_FALSE(under_file.ok());
  // rfind from position 0 matches only at the start, so this checks a prefix, and the rest of the
  // message is the system's error text.
  EXPECT_EQ(under_file.error().message.rfind("Falha ao criar pasta de dados: ", 0), 0u) << under_file.error().message;

  auto dir = tmp / "schema";
  std::filesystem::create_directories(dir);
  {
    auto c = sql::Connection::open((dir / "kivrotan.db").string());
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c->execute_batch("CREATE VIEW bookings AS SELECT 1 AS id").ok());
  }
  auto schema = open_local_db(dir, options());
  ASSERT_FALSE(schema.ok());
  EXPECT_EQ(schema.error().message, "Falha ao criar schema SQLite local: views may not be indexed");

  auto garbage = tmp / "garbage";
  std::filesystem::create_directories(garbage);
  { std::ofstream(garbage / "kivrotan.db") << std::string(4096, 'x'); }
  auto bad = open_local_db(garbage, options());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "Erro PRAGMA SQLite: file is not a database");
}

}  // namespace
}  // namespace kv
