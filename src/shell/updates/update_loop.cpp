/*
 * Runs update checks on a timer until told to stop. A condition variable acts as an interruptible
 * sleep for the background thread.
 */
#include "shell/updates/update_loop.h"

namespace kv {

void run_update_loop(DesktopUpdates updates, const UpdateNotifier& notify,
                     const UpdateLoopTiming& timing, const UpdateSleep& sleep) {
  if (!sleep(timing.first_wait)) return;
  for (;;) {
    auto result = check_and_download_update(updates, notify);
    // After a failed check the loop waits after_failure, not interval, before the next attempt.
    if (!sleep(result.ok() ? timing.interval : timing.after_failure)) return;
  }
}

UpdateLoop::UpdateLoop(DesktopUpdates updates, UpdateNotifier notify, UpdateLoopTiming timing)
    : stop_(std::make_shared<Stop>()) {
  thread_ = std::thread([stop = stop_, updates = std::move(updates), notify = std::move(notify), timing] {
    auto sleep = [&stop](std::chrono::milliseconds wait) {
      std::unique_lock lock(stop->mutex);
      // wait_for with a predicate returns the stopped flag, so this answers true only when the
      // whole wait passed without a stop. A stop set before the wait returns at once.
      return !stop->wake.wait_for(lock, wait, [&] { return stop->stopped; });
    };
    run_update_loop(updates, notify, timing, sleep);
  });
}

UpdateLoop::~UpdateLoop() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void UpdateLoop::stop() {
  {
    std::lock_guard lock(stop_->mutex);
    // The flag is set under the mutex so the waiting thread cannot miss it between its check and
    // its wait.
    stop_->stopped = true;
  }
  stop_->wake.notify_all();
}

void start_update_loop(DesktopUpdates updates, UpdateNotifier notify) {
  // Runs until the process ends; nothing ever stops it.
  static UpdateLoop* loop = nullptr;
  // Later calls return without starting a second loop.
  if (loop) return;
  loop = new UpdateLoop(std::move(updates), std::move(notify));
}

}  // namespace kv
