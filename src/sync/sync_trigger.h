// SyncTrigger: the wake-up signal of the background sync loop.
//
// It holds one stored permit: notify() wakes the one waiter, or, when nobody
// waits, is remembered so that the next wait returns at once; several
// notifications before a wait count as one. notify() never blocks beyond a
// short mutex, so writers call it freely after every successful change.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kv {

class SyncTrigger {
 public:
  void notify();
  // Waits for a notification (consuming the permit).
  void wait();
  // Waits at most `timeout`; true when woken (the permit is consumed), false
  // when the time ran out.
  bool wait_for(std::chrono::milliseconds timeout);
  // Whether a notification is stored and not consumed yet.
  bool pending() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool permit_ = false;
};

}  // namespace kv
