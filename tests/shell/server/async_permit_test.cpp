#include "shell/server/async_permit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace kv {
namespace {

using namespace std::chrono_literals;

TEST(AsyncPermit, TheHoldingThreadMayTakeItAgain) {
  AsyncPermit permit;
  std::lock_guard outer(permit);
  {
    std::lock_guard inner(permit);
    EXPECT_TRUE(permit.try_lock());
    permit.unlock();
  }
  auto other = std::async(std::launch::async, [&] { return permit.try_lock(); });
  EXPECT_FALSE(other.get());
}

TEST(AsyncPermit, AsynchronousRequestsAreGrantedInOrderWithoutAThread) {
  AsyncPermit permit;
  std::vector<int> granted;
  std::mutex m;
  permit.lock();
  for (int i = 0; i < 3; ++i)
    permit.async_lock([&, i] {
      std::lock_guard lock(m);
      granted.push_back(i);
    });
  EXPECT_TRUE(granted.empty());
  permit.unlock();
  EXPECT_EQ(granted, (std::vector<int>{0}));

  // The grantee adopts it on a thread of its own: nested locks re-enter.
  std::thread([&] {
    permit.adopt();
    permit.lock();
    permit.unlock();
    permit.release();
  }).join();
  EXPECT_EQ(granted, (std::vector<int>{0, 1}));

  // A grant that nobody adopts is given back as it is.
  permit.release();
  EXPECT_EQ(granted, (std::vector<int>{0, 1, 2}));
  permit.release();
  EXPECT_TRUE(permit.try_lock());
  permit.unlock();
}

TEST(AsyncPermit, BlockedThreadsWaitTheirTurnBehindAsynchronousRequests) {
  AsyncPermit permit;
  permit.lock();
  std::atomic<bool> async_granted{false};
  permit.async_lock([&] { async_granted = true; });
  auto blocked = std::async(std::launch::async, [&] {
    permit.lock();
    const bool after = async_granted.load();
    permit.unlock();
    return after;
  });
  std::this_thread::sleep_for(50ms);
  permit.unlock();   // to the asynchronous request
  EXPECT_TRUE(async_granted.load());
  EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
  permit.release();  // then to the blocked thread
  EXPECT_TRUE(blocked.get());
}

}  // namespace
}  // namespace kv
