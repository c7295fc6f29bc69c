// ApiState: what every route handler receives (its own copy).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "store/gone_flag.h"
#include "store/local_db.h"

namespace kv {

class RealtimeHub;
class SyncState;

struct ApiState {
  LocalDb db;
  std::shared_ptr<SyncState> sync;       // the synchronisation state (subsystem of src/sync)
  std::filesystem::path ui_dir;          // the local front end's folder (may be empty)
  std::shared_ptr<RealtimeHub> hub;
  std::function<void()> wake_sync;       // wakes the sync trigger; never blocks
  // Set by the server frame for one request: raised when its client has
  // left (its connection reset), so that a lookup may give up its remote
  // call. An end of stream does not raise it: that client may still read.
  GoneFlag client_gone;
};

}  // namespace kv
