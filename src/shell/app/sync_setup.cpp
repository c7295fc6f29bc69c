#include "shell/app/sync_setup.h"

namespace kv {

// Until the sync part provides its state, nothing waits on the trigger: a
// wake-up is a no-op and there is no background loop.
SyncSetup setup_sync(const LocalDb&, const std::shared_ptr<RealtimeHub>&, Notifier) {
  SyncSetup setup;
  setup.wake = [] {};
  setup.start_background = [] {};
  return setup;
}

}  // namespace kv
