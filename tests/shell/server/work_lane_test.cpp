// A lane's bounds: its threads, the jobs that may wait for them, the refusal
// beyond, the jobs dropped unrun once their asker has gone, and jobs taken
// back or refused a wait by whoever submits them.
#include "shell/server/work_lane.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

namespace kv {
namespace {

using namespace std::chrono_literals;

// Jobs that block until the test opens the gate.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  // Count of jobs that have entered, compared by wait_inside.
  int inside = 0;
  // Each returned job counts itself in, wakes the waiters, then holds its lane thread until
  // release. The jobs capture this, so the Gate must outlive every job it hands out.
  std::function<void()> job() {
    return [this] {
      std::unique_lock lock(m);
      ++inside;
      cv.notify_all();
      // It notifies before blocking, so wait_inside sees the new count while this job still holds
      // its thread.
      cv.wait(lock, [&] { return open; });
    };
  }
  void wait_inside(int n) {
    std::unique_lock lock(m);
    // Fails the test after five seconds, instead of hanging, if fewer than n jobs ever enter.
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return inside >= n; })) << inside << " of " << n;
  }
  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
};

TEST(WorkLane, RefusesBeyondItsThreadsAndItsWaitingJobs) {
  struct Case {
    const char* name;
    WorkLane::Limits limits;
    int accepted;  // jobs taken before the first refusal
  };
  // Limits are threads, waiting places and start on demand. accepted is threads plus waiting
  // places: 2 threads and 3 waiting places give 5, and 4 threads with none waiting give 4.
  const Case cases[] = {
      {"two threads, three waiting", {2, 3, false}, 5},
      {"one thread, none waiting", {1, 0, false}, 1},
      {"started on demand, up to four, none waiting", {4, 0, true}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gate gate;
    WorkLane lane(c.limits);
    for (int i = 0; i < c.accepted; ++i) EXPECT_TRUE(lane.submit(gate.job())) << "job " << i;
    // Waiting until every thread holds a gated job makes the count of free places exact before the
    // extra submit.
    gate.wait_inside(static_cast<int>(c.limits.threads));
    std::atomic<bool> ran{false};
    EXPECT_FALSE(lane.submit([&] { ran = true; })) << "one too many";
    gate.release();
    // After release the queued jobs run too, so inside climbs to accepted.
    gate.wait_inside(c.accepted);  // every accepted job runs
    lane.stop();
    // The refused job never runs, not even by stop.
    EXPECT_FALSE(ran.load());
  }
}

TEST(WorkLane, AJobWhoseAskerHasGoneIsDroppedUnrunAndReleasesWhatItHeld) {
  Gate gate;
  // One thread and up to four waiting places: the gated job occupies the thread, so the next two
  // submits queue behind it.
  WorkLane lane({1, 4, false});
  ASSERT_TRUE(lane.submit(gate.job()));
  gate.wait_inside(1);

  auto gone = std::make_shared<std::atomic<bool>>(false);
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  std::atomic<bool> ran{false};
  ASSERT_TRUE(lane.submit([&ran, held] { ran = true; }, gone));
  // Dropping the test's own reference leaves the queued job as the only owner of held; watch
  // expires only once the lane destroys that job.
  held.reset();
  std::promise<void> next_ran;
  ASSERT_TRUE(lane.submit([&] { next_ran.set_value(); }));

  // The flag is set while the job still waits, so the freed thread skips it. next_ran becoming
  // ready shows the queue moved past it.
  gone->store(true);
  gate.release();
  ASSERT_EQ(next_ran.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(ran.load()) << "the job of a client that had gone ran";
  EXPECT_TRUE(watch.expired()) << "the dropped job still holds its captures";
  lane.stop();
}

TEST(WorkLane, AWaitingJobIsTakenBackUnrunAndFreesItsPlaceButARunningOneIsNot) {
  Gate gate;
  // One thread and one waiting place, so a second waiting job is refused.
  WorkLane lane({1, 1, false});
  auto running = lane.submit(gate.job());
  ASSERT_TRUE(running);
  gate.wait_inside(1);
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  std::atomic<bool> ran{false};
  auto waiting = lane.submit([&ran, held] { ran = true; });
  ASSERT_TRUE(waiting);
  held.reset();
  EXPECT_FALSE(lane.submit([] {})) << "the one waiting place is taken";

  // withdraw returns false for a job already running. It returns true once for a queued job, which
  // is destroyed at once, and false if asked again.
  EXPECT_FALSE(lane.withdraw(running)) << "a running job was taken back";
  EXPECT_TRUE(lane.withdraw(waiting));
  EXPECT_TRUE(watch.expired()) << "the job taken back still holds its captures";
  EXPECT_FALSE(lane.withdraw(waiting)) << "taken back twice";
  std::promise<void> next_ran;
  EXPECT_TRUE(lane.submit([&] { next_ran.set_value(); })) << "its place is free again";
  gate.release();
  ASSERT_EQ(next_ran.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(ran.load());
  lane.stop();
}

TEST(WorkLane, AJobThatMayNotWaitIsTakenOnlyByAFreeThread) {
  Gate gate;
  WorkLane lane({1, 4, false});
  std::promise<void> first;
  // The third argument false marks a job that may not wait: it is accepted only when a thread can
  // take it right away.
  ASSERT_TRUE(lane.submit([&] { first.set_value(); }, nullptr, false)) << "the thread is free";
  ASSERT_EQ(first.get_future().wait_for(5s), std::future_status::ready);
  ASSERT_TRUE(lane.submit(gate.job()));
  gate.wait_inside(1);
  EXPECT_FALSE(lane.submit([] {}, nullptr, false)) << "no thread free: refused rather than queued";
  EXPECT_TRUE(lane.submit([] {})) << "a job that may wait still finds a place";
  gate.release();
  lane.stop();

  // Lazy, two threads, no waiting places: each no-wait job gets a newly started thread until both
  // threads are busy.
  WorkLane lazy({2, 0, true});
  Gate held;
  EXPECT_TRUE(lazy.submit(held.job(), nullptr, false)) << "a lazy lane starts a thread for it";
  held.wait_inside(1);
  EXPECT_TRUE(lazy.submit(held.job(), nullptr, false));
  held.wait_inside(2);
  EXPECT_FALSE(lazy.submit([] {}, nullptr, false));
  held.release();
  lazy.stop();
}

TEST(WorkLane, LazyLanesStartThreadsOnlyAsJobsNeedThem) {
  // Eight threads allowed but none started before the first job. Each job here finishes before the
  // next is sent, so at most three threads can have been started.
  WorkLane lane({8, 0, true});
  EXPECT_EQ(lane.thread_count(), 0u);
  for (int i = 0; i < 3; ++i) {
    std::promise<void> done;
    ASSERT_TRUE(lane.submit([&] { done.set_value(); }));
    ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  }
  EXPECT_LE(lane.thread_count(), 3u);
  lane.stop();
}

}  // namespace
}  // namespace kv
