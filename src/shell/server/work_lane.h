// WorkLane: a bounded queue of blocking jobs and the threads that serve it.
//
// The local server runs every handler that may block on a lane of its own
// kind (router.h), so that nothing waits behind work it does not need. A lane
// has at most `threads` threads (started up front, or on demand when `lazy`)
// and at most `waiting` jobs queued for a free thread; a job offered beyond
// that is refused at once (submit answers false) and never runs. Jobs run in
// arrival order.
//
// A job may carry a "gone" flag: when it is set before a thread takes the
// job (its client left while it waited), the job is dropped unrun — its
// function is destroyed on the lane's thread, which releases whatever it
// held. A job already running is not interrupted. Whoever submitted a job
// may also take it back while no thread has taken it (withdraw), which
// frees its waiting place at once; a job that may not wait at all is taken
// only when a thread is free for it now.
//
// stop() refuses new jobs, drops the queued ones and joins the threads (a
// running job is waited for); abandon() does the same without waiting, for
// the process exit.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/gone_flag.h"

namespace kv {

class WorkLane {
 public:
  struct Limits {
    std::size_t threads = 1;
    std::size_t waiting = 0;  // jobs queued beyond the busy threads
    bool lazy = false;        // threads started as jobs arrive, kept afterwards
  };

  // `thread_setup`, when given, runs first on each of the lane's threads.
  explicit WorkLane(Limits limits, std::function<void()> thread_setup = {});
  ~WorkLane();
  WorkLane(const WorkLane&) = delete;
  WorkLane& operator=(const WorkLane&) = delete;

  // A queued job, as its submitter holds it: false when the job was refused.
  class Ticket {
   public:
    Ticket() = default;
    explicit operator bool() const { return id_ != 0; }

   private:
    friend class WorkLane;
    explicit Ticket(std::uint64_t id) : id_(id) {}
    std::uint64_t id_ = 0;
  };

  // Queues the job; refused (the job destroyed unrun) when the lane is full
  // or stopped, or, with `may_wait` false, when no thread is free for it now.
  Ticket submit(std::function<void()> job, GoneFlag gone = nullptr, bool may_wait = true);

  // Takes a job back while no thread has taken it: true when it was still
  // waiting (it is destroyed unrun, its place free again), false when it is
  // running, done or dropped already.
  bool withdraw(Ticket ticket);

  void stop();
  void abandon();

  std::size_t thread_count() const;

 private:
  struct Job {
    std::function<void()> run;
    GoneFlag gone;
    std::uint64_t id = 0;
  };
  void serve();
  void end(bool wait);

  const Limits limits_;
  const std::function<void()> thread_setup_;
  mutable std::mutex m_;
  std::condition_variable ready_;
  std::deque<Job> queue_;
  std::vector<std::thread> threads_;
  std::size_t busy_ = 0;  // threads running a job
  std::uint64_t last_id_ = 0;
  bool stopping_ = false;
};

}  // namespace kv
