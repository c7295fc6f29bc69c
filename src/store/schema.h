// The local database's tables, indexes and column migrations.
//
// create_schema runs one batch of CREATE ... IF NOT EXISTS statements, so an
// existing database keeps what it has and only gains what is missing.
// run_migrations then adds, one ALTER TABLE at a time, the columns that older
// databases lack; a column that is already there is the only failure it
// tolerates; then one migration adds the indexes that the local API's reads
// need on the growing tables, and, once per store, the court lines that
// record no booking gain the one they charge (matched with the bookings
// linked to their comandas) along with the index that finds such lines. backfill_qr_tokens gives every service table without a QR token
// a fresh 12-character hexadecimal one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

// The 19 tables, then the 9 indexes, in creation order.
std::string_view schema_sql();

// The column migrations, one ALTER TABLE statement each, in the order they run.
const std::vector<std::string_view>& migration_statements();

// The migration that indexes the growing tables for the local API's reads:
// CREATE INDEX IF NOT EXISTS statements, run as one batch.
std::string_view route_index_sql();

// Creates every missing table and index. Fails with the database's message.
Status create_schema(sql::Connection& conn);

// Runs every migration in order: the column migrations, then the court
// lines' booking column, the route indexes and the one-time matching of the
// court lines, in one transaction. A migration whose
// column already exists ("duplicate column name") is skipped; any other
// failure stops the run with
// the database's message, so a database that cannot be brought up to date is
// never used half-migrated.
Status run_migrations(sql::Connection& conn);

// Fills qr_token of every tables_map row where it is NULL or empty. A select
// that cannot run or an update that fails is skipped: tokens are a
// convenience that the next open tries again.
void backfill_qr_tokens(sql::Connection& conn);

// A table QR token: the first 12 hexadecimal characters of a new UUID.
std::string new_qr_token();

}  // namespace kv
