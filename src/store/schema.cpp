/*
 * Builds and upgrades the store's SQLite database. create_schema runs the fixed table and index
 * script, whose CREATE ... IF NOT EXISTS statements leave existing tables as they are.
 * run_migrations then adds columns that may be missing and, inside one transaction, adds the court
 * lines' booking column and the route indexes and runs the one-time matching of court lines to
 * bookings. run_migrations alters and indexes tables the script creates, so the script must have
 * run on the connection first. The partial index on unrecorded court lines also marks the matching
 * as done, and backfill_qr_tokens uses new_qr_token to give token-less tables a 12-character
 * token.
 */
#include "store/schema.h"

#include <string>

#include "store/court_line_matching.h"
#include "store/ids.h"

namespace kv {

namespace {

// Columns added by a migration are absent here on purpose: SQLite appends
// them after the created ones, so fresh and upgraded databases end up with
// the same column order.
constexpr std::string_view kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS arenas (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  slug TEXT NOT NULL UNIQUE,
  city TEXT NOT NULL DEFAULT 'Teresina, PI',
  address TEXT NOT NULL DEFAULT '',
  phone TEXT NOT NULL DEFAULT '',
  pix_key TEXT NOT NULL DEFAULT '',
  open_hour INTEGER NOT NULL DEFAULT 6,
  close_hour INTEGER NOT NULL DEFAULT 23,
  require_waiter_approval INTEGER NOT NULL DEFAULT 0,
  mp_connected INTEGER NOT NULL DEFAULT 0,
  mp_email TEXT NOT NULL DEFAULT '',
  mp_nickname TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS courts (
  id TEXT PRIMARY KEY,
  arena_id TEXT NOT NULL,
  name TEXT NOT NULL,
  sport TEXT NOT NULL DEFAULT 'AREIA',
  hourly_rate INTEGER NOT NULL DEFAULT 8000,
  covered INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS tables_map (
  id TEXT PRIMARY KEY,
  arena_id TEXT NOT NULL,
  number INTEGER NOT NULL,
  qr_token TEXT,
  label TEXT NOT NULL,
  area TEXT NOT NULL DEFAULT 'BAR',
  capacity INTEGER NOT NULL DEFAULT 4,
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS categories (
  id TEXT PRIMARY KEY,
  arena_id TEXT NOT NULL,
  name TEXT NOT NULL,
  destination TEXT NOT NULL DEFAULT 'BAR',
  sort_order INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS products (
  id TEXT PRIMARY KEY,
  arena_id TEXT NOT NULL,
  category_id TEXT NOT NULL,
  barcode TEXT,
  name TEXT NOT NULL,
  brand TEXT NOT NULL DEFAULT '',
  ncm TEXT NOT NULL DEFAULT '',
  unit TEXT NOT NULL DEFAULT 'UN',
  batch TEXT NOT NULL DEFAULT '',
  expires_at TEXT,
  description TEXT NOT NULL DEFAULT '',
  image_url TEXT,
  price_cents INTEGER NOT NULL DEFAULT 0,
  cost_cents INTEGER NOT NULL DEFAULT 0,
  stock_qty INTEGER NOT NULL DEFAULT 0,
  min_stock_qty INTEGER NOT NULL DEFAULT 5,
  track_stock INTEGER NOT NULL DEFAULT 1,
  available INTEGER NOT NULL DEFAULT 1,
  show_in_menu INTEGER NOT NULL DEFAULT 1,
  featured INTEGER NOT NULL DEFAULT 0,
  destination TEXT NOT NULL DEFAULT 'BAR',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS orders (
  id TEXT PRIMARY KEY,
  arena_id TEXT NOT NULL,
  code INTEGER NOT NULL,
  table_id TEXT,
  customer_name TEXT NOT NULL DEFAULT '',
  customer_phone TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'ABERTA',
  notes TEXT NOT NULL DEFAULT '',
  opened_at TEXT NOT NULL,
  closed_at TEXT,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS order_items (
  id TEXT PRIMARY KEY,
  order_id TEXT NOT NULL,
  product_id TEXT,
  description TEXT NOT NULL,
  quantity INTEGER NOT NULL DEFAULT 1,
  unit_price_cents INTEGER NOT NULL,
  total_cents INTEGER NOT NULL,
  destination TEXT NOT NULL DEFAULT 'BAR',
  source TEXT NOT NULL DEFAULT 'PDV',
  kitchen_status TEXT NOT NULL DEFAULT 'PENDENTE',
  ordered_by TEXT NOT NULL DEFAULT '',
  notes TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS payments (
  id TEXT PRIMARY KEY,
  order_id TEXT NOT NULL,
  amount_cents INTEGER NOT NULL,
  method TEXT NOT NULL DEFAULT 'PIX',
  payer_name TEXT NOT NULL DEFAULT '',
  notes TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS bookings (
  id TEXT PRIMARY KEY,
  reservation_code TEXT NOT NULL DEFAULT '',
  arena_id TEXT NOT NULL,
  court_id TEXT NOT NULL,
  customer_id TEXT,
  customer_name TEXT NOT NULL,
  customer_phone TEXT NOT NULL DEFAULT '',
  date TEXT NOT NULL,
  start_hour INTEGER NOT NULL,
  start_minute INTEGER NOT NULL DEFAULT 0,
  duration_hours INTEGER NOT NULL DEFAULT 1,
  duration_minutes INTEGER,
  price_cents INTEGER NOT NULL,
  type TEXT NOT NULL DEFAULT 'AVULSO',
  status TEXT NOT NULL DEFAULT 'CONFIRMADO',
  payment_method TEXT NOT NULL DEFAULT 'PRESENCIAL',
  paid INTEGER NOT NULL DEFAULT 0,
  order_id TEXT,
  notes TEXT NOT NULL DEFAULT '',
  students_json TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS stock_movements (
  id TEXT PRIMARY KEY,
  product_id TEXT NOT NULL,
  delta INTEGER NOT NULL,
  reason TEXT NOT NULL DEFAULT 'VENDA',
  reference_id TEXT NOT NULL DEFAULT '',
  notes TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS cash_registers (
  id TEXT PRIMARY KEY,
  arena_id TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'ABERTO',
  opening_cents INTEGER NOT NULL DEFAULT 0,
  closing_cents INTEGER,
  notes TEXT NOT NULL DEFAULT '',
  opened_at TEXT NOT NULL,
  closed_at TEXT
);

CREATE TABLE IF NOT EXISTS financial_entries (
  id TEXT PRIMARY KEY,
  arena_id TEXT NOT NULL,
  date TEXT NOT NULL,
  kind TEXT NOT NULL,
  description TEXT NOT NULL,
  amount_cents INTEGER NOT NULL,
  method TEXT NOT NULL,
  voided_at TEXT,
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS table_alerts (
  id TEXT PRIMARY KEY,
  arena_id TEXT NOT NULL,
  table_number INTEGER,
  table_label TEXT NOT NULL,
  kind TEXT NOT NULL,
  title TEXT NOT NULL,
  detail TEXT NOT NULL,
  customer_name TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'PENDENTE',
  created_at TEXT NOT NULL,
  resolved_at TEXT
);

CREATE TABLE IF NOT EXISTS menu_banners (
  id TEXT PRIMARY KEY,
  arena_id TEXT NOT NULL,
  title TEXT NOT NULL,
  subtitle TEXT NOT NULL DEFAULT '',
  image_url TEXT,
  active INTEGER NOT NULL DEFAULT 1,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS staff_users (
  id TEXT PRIMARY KEY,
  arena_id TEXT NOT NULL,
  name TEXT NOT NULL,
  username TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  role TEXT NOT NULL DEFAULT 'GARCOM',
  phone TEXT NOT NULL DEFAULT '',
  document TEXT NOT NULL DEFAULT '',
  notes TEXT NOT NULL DEFAULT '',
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE(arena_id, username)
);

CREATE TABLE IF NOT EXISTS staff_time_clocks (
  id TEXT PRIMARY KEY,
  arena_id TEXT NOT NULL,
  staff_user_id TEXT NOT NULL,
  clock_in_at TEXT NOT NULL,
  clock_out_at TEXT,
  notes TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS cosmos_cache (
  gtin TEXT PRIMARY KEY,
  payload_json TEXT NOT NULL,
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS sync_outbox (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  op_id TEXT NOT NULL UNIQUE,
  entity TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  action TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  created_at TEXT NOT NULL,
  retries INTEGER NOT NULL DEFAULT 0,
  last_error TEXT
);

CREATE TABLE IF NOT EXISTS sync_meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_bookings_arena_date ON bookings(arena_id, date);
CREATE INDEX IF NOT EXISTS idx_orders_arena_status ON orders(arena_id, status);
CREATE INDEX IF NOT EXISTS idx_order_items_order ON order_items(order_id);
CREATE INDEX IF NOT EXISTS idx_payments_order ON payments(order_id);
CREATE INDEX IF NOT EXISTS idx_payments_created ON payments(created_at);
CREATE INDEX IF NOT EXISTS idx_finance_arena_date ON financial_entries(arena_id, date);
CREATE INDEX IF NOT EXISTS idx_alerts_status ON table_alerts(arena_id, status);
CREATE INDEX IF NOT EXISTS idx_staff_arena ON staff_users(arena_id, role);
CREATE INDEX IF NOT EXISTS idx_clock_staff ON staff_time_clocks(arena_id, staff_user_id);
)SQL";

// Each statement adds one column and runs on every call of run_migrations. Where the column
// already exists, SQLite fails with a duplicate column name error, which run_migrations skips, so
// the list keeps no record of which statements have already run.
const std::vector<std::string_view> kMigrations = {
    "ALTER TABLE arenas ADD COLUMN receipt_logo TEXT",
    "ALTER TABLE orders ADD COLUMN opened_by TEXT",
    "ALTER TABLE order_items ADD COLUMN cancelled_by TEXT",
    "ALTER TABLE order_items ADD COLUMN staff_user_id TEXT",
    "ALTER TABLE order_items ADD COLUMN unit_cost_cents INTEGER",
    "ALTER TABLE payments ADD COLUMN staff_user_id TEXT",
    "ALTER TABLE payments ADD COLUMN items_paid TEXT NOT NULL DEFAULT '[]'",
    "ALTER TABLE cash_registers ADD COLUMN staff_user_id TEXT",
    "ALTER TABLE tables_map ADD COLUMN qr_token TEXT",
    "ALTER TABLE arenas ADD COLUMN mp_connected INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE arenas ADD COLUMN mp_email TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE arenas ADD COLUMN mp_nickname TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE bookings ADD COLUMN start_minute INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE bookings ADD COLUMN duration_minutes INTEGER",
    "ALTER TABLE bookings ADD COLUMN students_json TEXT NOT NULL DEFAULT '[]'",
};

// Indexes for the reads of the local API on the tables that grow with the
// business (lines, payments, comandas, bookings, stock movements, finance
// entries, time-clock entries), so that none of them scans a whole table or
// sorts in a temporary tree what an index can give in order; the staff
// statistics are read from their indexes alone. One migration,
// run after the column migrations because some of them index migrated
// columns.
constexpr std::string_view kRouteIndexes = R"SQL(
CREATE INDEX IF NOT EXISTS idx_order_items_order_created ON order_items(order_id, created_at);
CREATE INDEX IF NOT EXISTS idx_order_items_order_live ON order_items(order_id, total_cents, kitchen_status) WHERE kitchen_status != 'CANCELADO' AND typeof(total_cents) = 'integer';
CREATE INDEX IF NOT EXISTS idx_order_items_booking ON order_items(booking_id, kitchen_status)
  WHERE booking_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_order_items_staff_created ON order_items(staff_user_id, created_at, kitchen_status, quantity, total_cents);
CREATE INDEX IF NOT EXISTS idx_payments_order_created ON payments(order_id, created_at);
CREATE INDEX IF NOT EXISTS idx_payments_staff_created ON payments(staff_user_id, created_at, amount_cents);
CREATE INDEX IF NOT EXISTS idx_orders_code ON orders(code);
CREATE INDEX IF NOT EXISTS idx_orders_arena_status_opened ON orders(arena_id, status, opened_at);
CREATE INDEX IF NOT EXISTS idx_orders_arena_status_closed ON orders(arena_id, status, closed_at);
CREATE INDEX IF NOT EXISTS idx_bookings_arena_day ON bookings(arena_id, date, start_hour, start_minute, created_at);
CREATE INDEX IF NOT EXISTS idx_bookings_court_date ON bookings(court_id, date);
CREATE INDEX IF NOT EXISTS idx_bookings_order ON bookings(order_id, start_hour);
CREATE INDEX IF NOT EXISTS idx_bookings_reservation ON bookings(reservation_code);
CREATE INDEX IF NOT EXISTS idx_stock_movements_product ON stock_movements(product_id, created_at);
CREATE INDEX IF NOT EXISTS idx_finance_arena_date_created ON financial_entries(arena_id, date, created_at);
CREATE INDEX IF NOT EXISTS idx_clock_staff_in ON staff_time_clocks(staff_user_id, clock_in_at);
)SQL";

// The booking a court line charges.
constexpr std::string_view kLineBookingColumn = "ALTER TABLE order_items ADD COLUMN booking_id TEXT";

// The court lines that record no booking, which every pull matches with the
// bookings linked to their comandas (store/court_line_matching.h): few, so
// the index holds only them.
constexpr std::string_view kUnrecordedCourtLinesIndexName = "idx_order_items_unrecorded_court";
// The index name in this text must equal kUnrecordedCourtLinesIndexName. match_court_lines_once
// looks that name up before creating the index, and without IF NOT EXISTS a second CREATE of an
// existing index fails.
constexpr std::string_view kUnrecordedCourtLinesIndex =
    "CREATE INDEX idx_order_items_unrecorded_court ON order_items(destination, order_id) "
    "WHERE booking_id IS NULL AND product_id IS NULL AND destination = 'QUADRA'";

// Once per store, with the index above: court lines that record no booking
// (written before the column, or pulled by a program that dropped or blanked
// what they recorded) take the booking they charge. A blank text names no
// booking.
Status match_court_lines_once(sql::Connection& conn) {
  const std::string name(kUnrecordedCourtLinesIndexName);
  // The index's presence is the marker that the matching is done. EXISTS gives 0 or 1, read as an
  // integer and turned into a bool, and a failing query returns its error from this function.
  KV_ASSIGN(bool indexed,
            conn.query_row<bool>("SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?1)",
                                 {name}, [](const sql::Row& row) -> Result<bool> {
                                   KV_ASSIGN(int64_t found, row.get<int64_t>(0));
                                   return found != 0;
                                 }));
  // An earlier run created the index and matched the lines, so the existing lines are left
  // untouched.
  if (indexed) return {};
  // The index is created before the lines are touched so the matching below can reach the
  // unrecorded lines through it. A failure here, or in either step after it, returns before
  // run_migrations commits.
  KV_TRY(conn.execute(kUnrecordedCourtLinesIndex));
  // A booking_id made only of spaces, tabs, line feeds and carriage returns (char 32, 9, 10, 13)
  // becomes NULL, so such lines join the unrecorded set the index and the match cover. For
  // example, two spaces and a tab turn into NULL, while "b1 " is kept as it is.
  KV_TRY(conn.execute("UPDATE order_items SET booking_id = NULL "
                      "WHERE booking_id IS NOT NULL AND trim(booking_id, char(32, 9, 10, 13)) = ''"));
  // The match's Status is this function's result, so a failed match stops run_migrations before
  // its commit.
  return match_unrecorded_court_lines(conn);
}

// Recognises SQLite's error for adding a column that already exists by its message text alone, so
// any error whose message contains this phrase is treated the same way.
bool is_duplicate_column(const Error& e) {
  return e.message.find("duplicate column name") != std::string::npos;
}

}  // namespace

// These accessors hand out views of, or a reference to, constants of this file that stay valid for
// the whole program.
std::string_view schema_sql() { return kSchema; }

const std::vector<std::string_view>& migration_statements() { return kMigrations; }

std::string_view route_index_sql() { return kRouteIndexes; }

// Runs the whole script as one batch. On a database that already has these tables and indexes,
// every statement is a no-op.
Status create_schema(sql::Connection& conn) { return conn.execute_batch(kSchema); }

// Running this again on an up-to-date store changes nothing. Each column statement is skipped as a
// duplicate, the booking column likewise, the route indexes use IF NOT EXISTS, and the matching
// returns early once its index exists.
Status run_migrations(sql::Connection& conn) {
  for (std::string_view statement : kMigrations) {
    auto done = conn.execute(statement);
    // Any other failure stops the loop and returns that error, so later statements do not run;
    // columns added by earlier statements are not undone here.
    if (!done && !is_duplicate_column(done.error())) return std::move(done).error();
  }
  // The court lines' booking column, the route indexes (which serve the
  // matching) and the one-time matching commit together: a store never has
  // the column without its court lines matched.
  KV_ASSIGN(sql::Transaction tx, sql::Transaction::begin(conn));
  // If the column already exists, the duplicate error is skipped and the transaction carries on.
  // Any other error returns before the indexes are built or the lines matched.
  auto added = conn.execute(kLineBookingColumn);
  if (!added && !is_duplicate_column(added.error())) return std::move(added).error();
  // Runs after both column steps because idx_order_items_booking indexes booking_id and the staff
  // indexes use the migrated staff_user_id columns.
  KV_TRY(conn.execute_batch(kRouteIndexes));
  // Runs after the route indexes because the matching reads through them.
  KV_TRY(match_court_lines_once(conn));
  // The commit's own Status is the result. Only here do the column, the indexes and the matched
  // lines land together.
  return tx.commit();
}

// Gives each table row found with a NULL or empty qr_token a fresh token. Failures are ignored
// throughout: a failed prepare returns at once, a row whose id cannot be read as text is skipped,
// and a failed update leaves that row without a token.
void backfill_qr_tokens(sql::Connection& conn) {
  auto select = conn.prepare("SELECT id FROM tables_map WHERE qr_token IS NULL OR qr_token = ''");
  if (!select) return;
  // Ids are gathered first, and the updates run only after the SELECT is reset. This way no UPDATE
  // of tables_map runs while the SELECT is still stepping through that table.
  std::vector<std::string> ids;
  (void)select->for_each({}, [&](const sql::Row& row) -> Status {
    auto id = row.get<std::string>(0);
    if (id) ids.push_back(std::move(id).value());
    return {};
  });
  select->reset();
  // Each row gets its own call of new_qr_token; an empty id list does nothing.
  for (const std::string& id : ids) {
    (void)conn.execute("UPDATE tables_map SET qr_token = ?1 WHERE id = ?2", {new_qr_token(), id});
  }
}

// Strips every dash from new_uuid's text and keeps the first 12 characters. For example,
// 0f3a9c12-7b4e-... gives 0f3a9c127b4e.
std::string new_qr_token() {
  std::string token;
  for (char c : new_uuid())
    if (c != '-') token.push_back(c);
  // resize cuts the text to 12 characters; if fewer than 12 were left, it pads with null
  // characters instead.
  token.resize(12);
  return token;
}

}  // namespace kv
