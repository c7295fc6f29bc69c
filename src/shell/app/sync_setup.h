// The seam between start-up and the synchronisation part: the sync state
// handed to the router, the way to wake its trigger, and the background loop
// that runs only with KIVROTAN_LEGACY_SYNC=1.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/realtime/realtime_hub.h"
#include "store/local_db.h"

namespace kv {

class SyncState;

// Shows a desktop notification (title, body); never blocks.
using Notifier = std::function<void(const std::string& title, const std::string& body)>;

struct SyncSetup {
  std::shared_ptr<SyncState> state;       // may be null while no sync part is linked
  std::function<void()> wake;             // wakes the sync trigger once; never blocks
  std::function<void()> start_background; // starts the background loop and remote stream
};

SyncSetup setup_sync(const LocalDb& db, const std::shared_ptr<RealtimeHub>& hub, Notifier notifier);

}  // namespace kv
