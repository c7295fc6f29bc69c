// AsyncPermit: a permit held by one party at a time (the sync permit: one
// sync cycle at a time) that can be waited for without holding a thread.
//
// It is a lock (lock / try_lock / unlock, usable with std::lock_guard) that
// the holding thread may take again (nested lock() calls count). The server
// frame asks for it with async_lock(): its `granted` callback runs once the
// permit is the asker's, on the asking thread or on the thread that gives the
// permit up, and must only hand the news on (post) and never block. A granted
// permit belongs to no thread until a thread adopt()s it; release() gives a
// granted permit back, adopted or not. Requests are served in order.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kv {

class AsyncPermit {
 public:
  AsyncPermit() = default;
  AsyncPermit(const AsyncPermit&) = delete;
  AsyncPermit& operator=(const AsyncPermit&) = delete;

  void lock();
  bool try_lock();
  void unlock();

  void async_lock(std::function<void()> granted);
  void adopt();
  void release();

 private:
  struct Waiter {
    std::function<void()> granted;  // asynchronous waiter
    bool* ready = nullptr;          // blocked thread
  };
  // Gives the permit to the next waiter, or frees it. Called with m_ held;
  // an asynchronous waiter's callback runs after m_ is let go.
  void hand_on(std::unique_lock<std::mutex>& lock);

  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false;
  std::thread::id owner_;  // the thread that holds it (none while only granted)
  int depth_ = 0;
  std::deque<Waiter> queue_;
};

}  // namespace kv
