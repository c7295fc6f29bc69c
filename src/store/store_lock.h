// StoreLock: the store lock, one holder at a time, with room for one claim
// that goes first.
//
// Bodies take it with lock() (std::unique_lock); a mutex alone would let a
// stream of bodies back to back keep a waiter out indefinitely (the one
// unlocking takes it again before the waiter wakes). A claim (the log's
// truncation, the exit) is served before every body that starts waiting
// after it: bodies arriving while a claim is pending wait until the
// claimant got the lock or gave up. The claimant waits only for the body
// under way and those already waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kv {

class StoreLock {
 public:
  using Clock = std::chrono::steady_clock;

  void lock() {
    if (claimed_.load(std::memory_order_acquire)) {
      std::unique_lock wait(claim_mutex_);
      claim_done_.wait(wait, [&] { return !claimed_.load(std::memory_order_acquire); });
    }
    mutex_.lock();
  }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

  // Takes the lock before the bodies that wait for it now or later, waiting
  // at most until `deadline`; true when held (release with unlock()).
  bool claim_until(Clock::time_point deadline) {
    claimed_.store(true, std::memory_order_release);
    const bool held = mutex_.try_lock_until(deadline);
    {
      std::lock_guard wait(claim_mutex_);
      claimed_.store(false, std::memory_order_release);
    }
    claim_done_.notify_all();
    return held;
  }

 private:
  std::timed_mutex mutex_;
  std::atomic<bool> claimed_{false};
  std::mutex claim_mutex_;
  std::condition_variable claim_done_;
};

}  // namespace kv
