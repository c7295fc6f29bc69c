// Sign-in forwarding: after a local staff sign-in, the same credentials are
// sent to the remote service (POST {remote}/api/staff/auth) so that later
// remote calls (payments, refunds) carry the remote staff session cookie.
//
// The forwarding runs detached from the sign-in's answer, through the sync
// engine's HTTP client, which refuses any address that is neither https nor
// plain http to this machine (checked at call time, whatever was stored). It
// is skipped in offline mode. The cookie lives in SyncState memory only, with
// the remote address that issued it.
//
// A successful sign-in advances the staff session generation
// (advance_staff_session, sync/sync_settings.h) before it starts the
// forwarding; a forwarding keeps its cookie only while that generation is
// still current, so a late reply can never give a later session (or nobody,
// or another remote) the previous user's remote identity.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sync/sync_state.h"

namespace kv {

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
