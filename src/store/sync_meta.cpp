/*
 * Reads and writes rows of the sync_meta key-value table. read_sync_meta turns the single-row
 * reader's NoRows outcome into an empty optional, so only real failures stay errors.
 * query_sync_meta runs it through db.read, and sync_meta_value further drops every error. Writes
 * go through one of two statements: the upsert replaces a value, and the defaults statement only
 * adds missing keys.
 */
#include "store/sync_meta.h"

#include <string>
#include <utility>

#include "build_settings.h"
#include "store/ids.h"
#include "store/value_readers.h"

namespace kv {

namespace {
constexpr std::string_view kUpsertSql =
    "INSERT INTO sync_meta(key, value) VALUES (?1, ?2) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value";
// OR IGNORE leaves an existing row untouched, so a later call keeps a value already chosen or
// issued.
constexpr std::string_view kDefaultSql = "INSERT OR IGNORE INTO sync_meta(key, value) VALUES (?1, ?2)";
}  // namespace

Result<std::optional<std::string>> read_sync_meta(sql::Connection& conn, std::string_view key) {
  auto value = query_sync_meta_row(conn, {key});
  if (value) return std::optional<std::string>(std::move(value).value());
  if (value.error().no_rows()) return std::optional<std::string>();
  return std::move(value).error();
}

Result<std::optional<std::string>> query_sync_meta(const LocalDb& db, std::string_view key) {
  // A read-only connection: a setting read never waits for a write.
  return db.read([&](sql::Connection& conn) { return read_sync_meta(conn, key); });
}

Status upsert_sync_meta(const LocalDb& db, std::string_view key, std::string_view value) {
  return db.with([&](sql::Connection& conn) -> Status {
    KV_TRY(conn.execute(kUpsertSql, {key, value}));
    return {};
  });
}

std::optional<std::string> sync_meta_value(const LocalDb& db, std::string_view key) {
  auto value = query_sync_meta(db, key);
  if (!value) return std::nullopt;
  return std::move(value).value();
}

Status ensure_sync_meta_defaults(sql::Connection& conn) {
  // A new uuid is made on every call, but it is stored only when client_id has no row yet.
  const std::pair<std::string, std::string> defaults[] = {
      {meta_key::kMode, "hybrid"},
      {meta_key::kRemoteUrl, kv::build::kWebOrigin},
      {meta_key::kClientId, "desktop-" + new_uuid()},
  };
  for (const auto& [key, value] : defaults) KV_TRY(conn.execute(kDefaultSql, {key, value}));
  return {};
}

}  // namespace kv
