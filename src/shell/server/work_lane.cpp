#include "shell/server/work_lane.h"

#include <algorithm>

namespace kv {

WorkLane::WorkLane(Limits limits, std::function<void()> thread_setup)
    : limits_(limits), thread_setup_(std::move(thread_setup)) {
  if (limits_.lazy) return;
  std::lock_guard lock(m_);
  for (std::size_t i = 0; i < limits_.threads; ++i) threads_.emplace_back([this] { serve(); });
}

WorkLane::~WorkLane() { stop(); }

std::size_t WorkLane::thread_count() const {
  std::lock_guard lock(m_);
  return threads_.size();
}

WorkLane::Ticket WorkLane::submit(std::function<void()> job, GoneFlag gone, bool may_wait) {
  std::uint64_t id = 0;
  {
    std::unique_lock lock(m_);
    if (stopping_) return Ticket();
    // Threads not running a job (idle, or still starting) take the queued
    // jobs first; a job beyond them waits, or gets a new thread.
    const std::size_t free_threads = threads_.size() - busy_;
    if (queue_.size() >= free_threads) {
      if (limits_.lazy && threads_.size() < limits_.threads) {
        threads_.emplace_back([this] { serve(); });
      } else if (!may_wait || queue_.size() - free_threads >= limits_.waiting) {
        lock.unlock();  // the job's captures end outside the lock
        return Ticket();
      }
    }
    id = ++last_id_;
    queue_.push_back(Job{std::move(job), std::move(gone), id});
  }
  ready_.notify_one();
  return Ticket(id);
}

bool WorkLane::withdraw(Ticket ticket) {
  Job taken;
  {
    std::lock_guard lock(m_);
    auto it = std::find_if(queue_.begin(), queue_.end(), [&](const Job& job) { return job.id == ticket.id_; });
    if (it == queue_.end()) return false;
    taken = std::move(*it);
    queue_.erase(it);
  }
  return true;  // what the job held ends here, outside the lock
}

void WorkLane::serve() {
  if (thread_setup_) thread_setup_();
  std::unique_lock lock(m_);
  for (;;) {
    ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    if (!job.gone || !job.gone->load()) job.run();
    job = Job{};  // what the job held ends before the next one is taken
    lock.lock();
    --busy_;
  }
}

void WorkLane::end(bool wait) {
  std::deque<Job> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(m_);
    stopping_ = true;
    dropped.swap(queue_);
    threads.swap(threads_);
  }
  ready_.notify_all();
  dropped.clear();
  for (auto& t : threads) {
    if (t.get_id() == std::this_thread::get_id() || !wait) {
      t.detach();
    } else {
      t.join();
    }
  }
}

void WorkLane::stop() { end(true); }
void WorkLane::abandon() { end(false); }

}  // namespace kv
