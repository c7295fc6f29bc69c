// Sign-in forwarding: after a local staff sign-in, the same credentials are
// sent to the remote service (POST {remote}/api/staff/auth) so that later
// remote calls (payments, refunds) carry the remote staff session cookie.
//
// The forwarding does not hold up the sign-in's answer: it is background
// work on the server's remote lane, within that lane's bound, through the
// sync engine's HTTP client, which refuses any address that is neither
// https nor plain http to this machine (checked at call time, whatever was
// stored). It waits for a place on the lane at most the client's time limit;
// one that finds none is dropped and noted in the sync log (that user's
// remote cookie is then missing, as when the remote is down). It is skipped
// in offline mode. The cookie lives in SyncState memory only, with the
// remote address that issued it.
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

#include "shell/server/router.h"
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

// The sync log's note of a forwarding that found no place.
inline constexpr const char* kForwardingDroppedText =
    "Entrada no servidor remoto não enviada: servidor local ocupado. Entre novamente para usar o Mercado Pago.";

// remote_staff_login as the sign-in answer's background work.
Background remote_staff_login_work(std::shared_ptr<SyncState> state, std::uint64_t generation, std::string username,
                                   std::string password);

}  // namespace kv
