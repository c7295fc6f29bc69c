#include "shell/app/sync_setup.h"

#include "sync/background_sync.h"
#include "sync/sync_state.h"

namespace kv {

SyncSetup setup_sync(const LocalDb& db, const std::shared_ptr<RealtimeHub>& hub, Notifier notifier) {
  SyncSetup setup;
  setup.state = new_sync_state(db, hub, std::move(notifier));
  std::weak_ptr<SyncState> weak = setup.state;
  setup.wake = [weak] {
    if (auto state = weak.lock()) state->sync_trigger.notify();
  };
  // The loop and the remote stream live as long as the process.
  setup.start_background = [state = setup.state] {
    static std::unique_ptr<BackgroundSync> tasks = spawn_sync_tasks(state);
  };
  return setup;
}

}  // namespace kv
