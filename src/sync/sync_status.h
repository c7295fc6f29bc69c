// SyncStatus: the status record answered by the desktop endpoints.
//
// Members in this order: mode, status, remoteUrl, pendingCount, lastSyncAt,
// lastError, dbPath, dbSizeBytes, appVersion, logs (newest first).
#pragma once

#include <nlohmann/json.hpp>

#include "sync/sync_state.h"

namespace kv {

// Built fresh under the status mutex (which is held while the settings and
// the outbox count are read through the store lock).
nlohmann::ordered_json build_sync_status(SyncState& state);

}  // namespace kv
