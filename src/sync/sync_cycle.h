// run_sync_cycle: one pass of synchronisation with the remote service.
//
// Health check, push of the outbox batch and the service's verdict on it,
// pull of the arena's snapshot and its apply, announcement of newly seen
// table alerts, and the outcome in the sync status and log. The whole cycle
// holds the sync lock, so cycles never overlap; the store lock is taken only
// around each database step and never across a network request.
//
// The calls block for as long as the network takes (up to the client's
// timeouts): run them on a thread of their own, never on an I/O thread.
#pragma once

#include <string>

#include "store/result.h"
#include "sync/sync_state.h"

namespace kv {

inline constexpr const char* kRemoteUnreachableText = "Servidor remoto inacessível (operando 100% no banco local).";
// At most this much of a remote error body goes into an error text.
inline constexpr std::size_t kRemoteBodyExcerptBytes = 2048;

// Success, or the error text that callers show or log unchanged.
Status run_sync_cycle(SyncState& state);

// The body text cut to at most `max_bytes` on a UTF-8 boundary, with "…"
// added when something was cut.
std::string remote_body_excerpt(const std::string& body, std::size_t max_bytes = kRemoteBodyExcerptBytes);

}  // namespace kv
