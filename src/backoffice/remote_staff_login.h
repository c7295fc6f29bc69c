// Sign-in forwarding: after a local staff sign-in, the same credentials are
// sent to the remote service (POST {remote}/api/staff/auth) so that later
// remote calls (payments, refunds) carry the remote staff session cookie.
//
// The forwarding runs detached from the sign-in's answer, through the sync
// engine's HTTP client. It is skipped in offline mode and whenever the remote
// address is neither https nor plain http to this machine (checked at call
// time, not only when the address was configured). The cookie lives in
// SyncState memory only.
//
// Every sign-in start and every sign-out forgets the cookie and advances the
// staff session generation; a forwarding stores its cookie only while the
// generation it was started for is still current, so a late reply can never
// give a new session (or nobody) the previous user's remote identity.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sync/sync_state.h"

namespace kv {

// Forgets the remote staff cookie and begins a new generation; returns it.
std::uint64_t begin_staff_session_change(SyncState& state);

// The first Set-Cookie value that, cut at its first ";" and trimmed, is a
// "kivro_staff=" pair; values holding bytes other than tab and visible ASCII
// are skipped.
std::optional<std::string> pick_staff_cookie(const std::vector<std::string>& set_cookie_values);

// Sends the sign-in and keeps the cookie when `generation` is still current.
// Blocks for the remote call.
void remote_staff_login(SyncState& state, std::uint64_t generation, const std::string& username,
                        const std::string& password);

// remote_staff_login on a detached thread of its own.
void start_remote_staff_login(std::shared_ptr<SyncState> state, std::uint64_t generation, std::string username,
                              std::string password);

}  // namespace kv
