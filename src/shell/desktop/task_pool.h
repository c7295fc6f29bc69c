// TaskPool: a few worker threads that run the page commands started as
// tasks, so the main thread never waits for them. Tasks answer the page
// themselves (a PageCall's reply may be called from any thread).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kv {

class TaskPool {
 public:
  explicit TaskPool(unsigned threads = 4);
  ~TaskPool();  // finishes the queued tasks, then joins
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void spawn(std::function<void()> task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kv
