// Sync metadata: the small key-value table sync_meta.
//
// It keeps the sync settings (mode, remote_url), this installation's identity
// (client_id), the time of the last sync, the remote staff cookie, the active
// arena and the signed-in staff user. query_sync_meta, upsert_sync_meta and
// sync_meta_value take the store lock themselves and must not be called
// from inside a database body; ensure_sync_meta_defaults works on a
// connection the caller already holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/local_db.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

namespace meta_key {
inline constexpr const char* kMode = "mode";
inline constexpr const char* kRemoteUrl = "remote_url";
inline constexpr const char* kClientId = "client_id";
inline constexpr const char* kActiveArenaId = "active_arena_id";
inline constexpr const char* kCurrentStaffId = "current_staff_id";
inline constexpr const char* kLastSyncAt = "last_sync_at";
inline constexpr const char* kRemoteStaffCookie = "remote_staff_cookie";
}  // namespace meta_key

// The stored value; none when the key has no row; an error for a broken lock
// or a failing statement.
Result<std::optional<std::string>> query_sync_meta(const LocalDb& db, std::string_view key);

// query_sync_meta on a connection the caller already holds.
Result<std::optional<std::string>> read_sync_meta(sql::Connection& conn, std::string_view key);

// Inserts or replaces the key's value.
Status upsert_sync_meta(const LocalDb& db, std::string_view key, std::string_view value);

// query_sync_meta with every failure read as "no value".
std::optional<std::string> sync_meta_value(const LocalDb& db, std::string_view key);

// Writes mode "hybrid", remote_url (the service's web-app origin) and a new
// client_id "desktop-<uuid>" where the key has no row yet; existing values
// are kept. The first failing insert gives the database's message.
Status ensure_sync_meta_defaults(sql::Connection& conn);

}  // namespace kv
