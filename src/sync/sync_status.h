// SyncStatus: the status record answered by the desktop endpoints.
//
// Members in this order: mode, status, remoteUrl, pendingCount, lastSyncAt,
// lastError, dbPath, dbSizeBytes, appVersion, logs (newest first).
#pragma once

#include <nlohmann/json.hpp>

#include "sync/sync_state.h"

namespace kv {

// Built fresh, without waiting: the settings and the outbox count are read
// when the store lock is free at once, else the last values read are given
// again. The store is read before the status mutex is taken.
nlohmann::ordered_json build_sync_status(SyncState& state);

}  // namespace kv
