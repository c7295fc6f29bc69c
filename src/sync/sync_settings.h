// The sync settings: remote base URL, sync mode, client id (kept in
// sync_meta) and the remote staff session cookie (kept in SyncState only).
//
// Reading a setting never fails: a missing or unreadable value gives the
// default. Only the exact text "offline" switches synchronisation off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// The remote staff cookie for a call to `base` (a remote base URL): the
// kept value when its trimmed form is not empty and `base` issued it.
// Callers read the base once and use it both here and for the call.
std::optional<std::string> get_remote_staff_cookie(const SyncState& state, std::string_view base);
// The same for the current remote base URL.
std::optional<std::string> get_remote_staff_cookie(const SyncState& state);
// Keeps the trimmed value in memory for the current remote base URL; none or
// a blank value forgets it.
void set_remote_staff_cookie(SyncState& state, const std::optional<std::string>& value);

// The remote staff identity belongs to one local staff session at one remote.
// Called whenever that pair changes (a successful sign-in of anyone, a
// sign-out, a change of remote address or mode, a pull that leaves the
// signed-in user inactive or absent) and never otherwise: forgets the cookie
// and begins a new staff session generation, which it returns.
std::uint64_t advance_staff_session(SyncState& state);
// Keeps the cookie that a sign-in forwarding of `generation` brought back
// from `base`, only while that generation is still the current one.
// Answers whether it was kept.
bool keep_remote_staff_cookie(SyncState& state, std::uint64_t generation, const std::string& base,
                              std::string cookie);

// Text without every trailing "/".
std::string strip_trailing_slashes(std::string text);

}  // namespace kv
