/*
 * Implements the permit as a held flag, an owner thread, a nesting depth and a FIFO of waiters,
 * all guarded by m_. Blocked lockers and async_lock callbacks share one queue. unlock at depth
 * zero and release both end in hand_on.
 */
#include "shell/server/async_permit.h"

namespace kv {

void AsyncPermit::lock() {
  std::unique_lock lock(m_);
  const auto me = std::this_thread::get_id();
  if (held_ && owner_ == me) {
    ++depth_;
    return;
  }
  // A free permit is taken at once only when nobody queues, so a newcomer never overtakes earlier
  // waiters.
  if (!held_ && queue_.empty()) {
    held_ = true;
  } else {
    bool ready = false;
    queue_.push_back(Waiter{{}, &ready});
    // hand_on sets ready but leaves held_ true, so the woken thread only records itself as owner.
    cv_.wait(lock, [&] { return ready; });
  }
  owner_ = me;
  depth_ = 1;
}

bool AsyncPermit::try_lock() {
  std::unique_lock lock(m_);
  const auto me = std::this_thread::get_id();
  if (held_ && owner_ == me) {
    ++depth_;
    return true;
  }
  if (held_ || !queue_.empty()) return false;
  held_ = true;
  owner_ = me;
  depth_ = 1;
  return true;
}

void AsyncPermit::unlock() {
  std::unique_lock lock(m_);
  if (--depth_ > 0) return;
  hand_on(lock);
}

void AsyncPermit::async_lock(std::function<void()> granted) {
  std::unique_lock lock(m_);
  if (held_ || !queue_.empty()) {
    queue_.push_back(Waiter{std::move(granted), nullptr});
    return;
  }
  held_ = true;
  // No owner and depth 0 until adopt(); granted runs after m_ is unlocked.
  owner_ = std::thread::id();
  depth_ = 0;
  lock.unlock();
  granted();
}

void AsyncPermit::adopt() {
  std::lock_guard lock(m_);
  owner_ = std::this_thread::get_id();
  depth_ = 1;
}

void AsyncPermit::release() {
  std::unique_lock lock(m_);
  hand_on(lock);
}

void AsyncPermit::hand_on(std::unique_lock<std::mutex>& lock) {
  owner_ = std::thread::id();
  depth_ = 0;
  if (queue_.empty()) {
    held_ = false;
    return;
  }
  Waiter next = std::move(queue_.front());
  queue_.pop_front();
  if (next.ready) {
    *next.ready = true;
    cv_.notify_all();
    return;
  }
  // m_ is unlocked before the callback, so a callback that touches the permit does not block on
  // m_.
  lock.unlock();
  next.granted();
}

}  // namespace kv
