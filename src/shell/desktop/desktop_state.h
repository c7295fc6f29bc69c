// DesktopState: what the page commands and the tray take from the
// application: the store handle, the sync state (and the way to wake its
// trigger) and the flag that the tray notice was shown once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "store/local_db.h"

namespace kv {

class SyncState;

struct DesktopState {
  LocalDb db;
  std::shared_ptr<SyncState> sync;
  std::function<void()> wake_sync;  // wakes the sync trigger once; never blocks
  // Set by the first desktop_close of the process, never reset.
  std::atomic<bool> tray_notice_shown{false};
};

}  // namespace kv
