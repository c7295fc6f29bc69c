/*
 * Reads the sync settings from sync_meta, falling back to fixed defaults, and keeps the remote
 * staff cookie in SyncState under cookie_mutex. The _from functions turn a value already read into
 * the setting, so a caller holding a connection can share them; the LocalDb and SyncState
 * overloads read the row first. The cookie is kept together with the base URL current when it was
 * set and is handed out only for that same base. advance_staff_session forgets it and bumps the
 * generation, so keep_remote_staff_cookie refuses a cookie from a forwarding started before the
 * bump.
 */
#include "sync/sync_settings.h"

#include "build_settings.h"
#include "store/sync_meta.h"
#include "store/unicode_text.h"

namespace kv {

std::string strip_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Only a missing row gives the build's web origin; a stored empty string stays empty.
std::string remote_base_url_from(const std::optional<std::string>& stored) {
  return strip_trailing_slashes(stored ? *stored : std::string(kv::build::kWebOrigin));
}
std::string remote_base_url(const LocalDb& db) { return remote_base_url_from(sync_meta_value(db, meta_key::kRemoteUrl)); }
std::string remote_base_url(const SyncState& state) { return remote_base_url(state.db); }

std::string sync_mode_from(const std::optional<std::string>& stored) {
  return stored ? *stored : std::string("hybrid");
}
std::string sync_mode(const LocalDb& db) { return sync_mode_from(sync_meta_value(db, meta_key::kMode)); }
std::string sync_mode(const SyncState& state) { return sync_mode(state.db); }

std::string sync_client_id(const LocalDb& db) {
  auto stored = sync_meta_value(db, meta_key::kClientId);
  return stored ? *stored : std::string("desktop-client");
}

std::optional<std::string> get_remote_staff_cookie(const SyncState& state, std::string_view base) {
  std::lock_guard lock(state.cookie_mutex);
  // A cookie made only of whitespace counts as none.
  if (!state.remote_staff_cookie || trim_text(*state.remote_staff_cookie).empty()) return std::nullopt;
  // After the remote address changes, the old cookie is withheld for the new base.
  if (state.remote_staff_cookie_base != base) return std::nullopt;
  return state.remote_staff_cookie;
}

std::optional<std::string> get_remote_staff_cookie(const SyncState& state) {
  return get_remote_staff_cookie(state, remote_base_url(state));
}

void set_remote_staff_cookie(SyncState& state, const std::optional<std::string>& value) {
  // The base is read before cookie_mutex is taken, so the store is never read while that lock is
  // held.
  std::string base = remote_base_url(state);
  std::string trimmed(value ? trim_text(*value) : std::string_view());
  std::lock_guard lock(state.cookie_mutex);
  if (trimmed.empty()) {
    state.remote_staff_cookie.reset();
    state.remote_staff_cookie_base.clear();
    return;
  }
  state.remote_staff_cookie = std::move(trimmed);
  state.remote_staff_cookie_base = std::move(base);
}

std::uint64_t advance_staff_session(SyncState& state) {
  std::lock_guard lock(state.cookie_mutex);
  state.remote_staff_cookie.reset();
  state.remote_staff_cookie_base.clear();
  // Pre-increment returns the new value: from 0 it returns 1.
  return ++state.staff_session_generation;
}

bool keep_remote_staff_cookie(SyncState& state, std::uint64_t generation, const std::string& base,
                              std::string cookie) {
  std::lock_guard lock(state.cookie_mutex);
  // A stale generation leaves the current cookie and base untouched.
  if (state.staff_session_generation != generation) return false;
  state.remote_staff_cookie = std::move(cookie);
  state.remote_staff_cookie_base = base;
  return true;
}

}  // namespace kv
