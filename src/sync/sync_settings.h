// The sync settings: remote base URL, sync mode, client id (kept in
// sync_meta) and the remote staff session cookie (kept in SyncState only).
//
// Reading a setting never fails: a missing or unreadable value gives the
// default. Only the exact text "offline" switches synchronisation off.
#pragma once

#include <optional>
#include <string>

#include "store/local_db.h"
#include "sync/sync_state.h"

namespace kv {

// sync_meta remote_url when present (even empty), else the service's web-app
// origin; every trailing "/" removed.
std::string remote_base_url(const LocalDb& db);
std::string remote_base_url(const SyncState& state);

// The same from a stored value already read (none: no row).
std::string remote_base_url_from(const std::optional<std::string>& stored);

// sync_meta mode, or "hybrid" when missing.
std::string sync_mode(const LocalDb& db);
std::string sync_mode(const SyncState& state);
std::string sync_mode_from(const std::optional<std::string>& stored);
inline bool is_offline_mode(const std::string& mode) { return mode == "offline"; }

// sync_meta client_id, or "desktop-client" when missing.
std::string sync_client_id(const LocalDb& db);

// The remote staff cookie when its trimmed form is not empty.
std::optional<std::string> get_remote_staff_cookie(const SyncState& state);
// Keeps the trimmed value in memory; none or a blank value forgets it.
void set_remote_staff_cookie(SyncState& state, const std::optional<std::string>& value);

// Text without every trailing "/".
std::string strip_trailing_slashes(std::string text);

}  // namespace kv
