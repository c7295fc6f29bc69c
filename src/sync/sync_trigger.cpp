/*
 * A one-slot wake-up signal: notify sets a flag and wakes one waiter, and a successful wait clears
 * it, so several notifies before a wait give one wake-up.
 */
#include "sync/sync_trigger.h"

namespace kv {

void SyncTrigger::notify() {
  {
    std::lock_guard lock(mutex_);
    permit_ = true;
  }
  cv_.notify_one();
}

void SyncTrigger::wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return permit_; });
  permit_ = false;
}

bool SyncTrigger::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, timeout, [&] { return permit_; })) return false;
  permit_ = false;
  return true;
}

bool SyncTrigger::pending() const {
  std::lock_guard lock(mutex_);
  return permit_;
}

}  // namespace kv
