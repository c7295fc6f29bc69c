/*
 * Tests the periodic update-check loop. run_update_loop is driven in the calling thread with an
 * injected sleep that records each wait and decides whether to go on. UpdateLoop runs the loop on
 * a thread and ends it on stop() or destruction. A shared fake script hands out check and download
 * results in order and counts check calls under its mutex.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "shell/updates/fake_updater.h"
#include "shell/updates/update_loop.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using test::FakeUpdaterScript;
using test::offer;

TEST(UpdateLoopTest, WaitsFiveSecondsThenThreeHundredOrSixtyAfterAFailure) {
  auto script = std::make_shared<FakeUpdaterScript>();
  script->checks.push_back(std::optional<UpdateOffer>{});  // nothing new
  script->checks.push_back(Error("sem rede"));             // failure
  script->checks.push_back(std::optional<UpdateOffer>(offer("2.6.14")));
  script->downloads.push_back(Error("download interrompido"));  // failure while downloading
  script->checks.push_back(std::optional<UpdateOffer>(offer("2.6.14")));
  script->downloads.push_back(test::bytes_of("pacote"));  // ready
  DesktopUpdates updates("2.6.13", test::fake_factory(script));

  std::vector<std::chrono::milliseconds> waits;
  std::vector<int> checks_before_wait;
  // Returning false from the sleep ends the loop, so exactly six waits are recorded, with
  // check_calls sampled before each one.
  auto sleep = [&](std::chrono::milliseconds d) {
    waits.push_back(d);
    checks_before_wait.push_back(script->check_calls);
    return waits.size() < 6;
  };
  int notices = 0;
  run_update_loop(updates, [&](const std::string&, const std::string&) { ++notices; }, UpdateLoopTiming{}, sleep);

  // Traced: 5 s before the first check, then 300 s after nothing new. It is 60 s after the network
  // failure and 60 s after the failed download. It goes back to 300 s once the download made
  // 2.6.14 ready, and stays 300 s after the fifth check.
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{5s, 300s, 60s, 60s, 300s, 300s}));
  EXPECT_EQ(checks_before_wait, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(notices, 1);  // the loop announces the release it made ready, once
  EXPECT_EQ(updates.status().phase, "ready");
}

TEST(UpdateLoopTest, ThreadedLoopChecksOnScaledTimingAndStops) {
  auto script = std::make_shared<FakeUpdaterScript>();
  DesktopUpdates updates("2.6.13", test::fake_factory(script));
  {
    // Timings are scaled to milliseconds so several checks happen within the 2000 polls of 1 ms.
    UpdateLoop loop(updates, UpdateNotifier{}, UpdateLoopTiming{1ms, 2ms, 1ms});
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lock(script->mutex);
        if (script->check_calls >= 3) break;
      }
      std::this_thread::sleep_for(1ms);
    }
  }  // destroying the loop stops it
  auto calls = [&] {
    std::lock_guard lock(script->mutex);
    return script->check_calls;
  };
  int after_stop = calls();
  EXPECT_GE(after_stop, 3);
  // No further check after the destructor returned shows the thread was joined, not left running.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(calls(), after_stop);
}

TEST(UpdateLoopTest, StoppedLoopEndsDuringItsLongWait) {
  auto script = std::make_shared<FakeUpdaterScript>();
  DesktopUpdates updates("2.6.13", test::fake_factory(script));
  UpdateLoop loop(updates, UpdateNotifier{});  // production timing: first wait 5 s
  loop.stop();
  // The destructor joins at once: the stop interrupts the 5 s wait.
}

}  // namespace
}  // namespace kv
