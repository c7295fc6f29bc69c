// The background update loop: the first check 5 s after start, then one
// every 300 s, or 60 s after a check that failed. Every check may announce a
// release that became ready through the notifier.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "shell/updates/desktop_updates.h"

namespace kv {

struct UpdateLoopTiming {
  std::chrono::milliseconds first_wait{5'000};
  std::chrono::milliseconds interval{300'000};
  std::chrono::milliseconds after_failure{60'000};
};

// Waits the given time; answers false when the loop is to stop instead.
using UpdateSleep = std::function<bool(std::chrono::milliseconds)>;

// Runs the loop on the calling thread until sleep answers false.
void run_update_loop(DesktopUpdates updates, const UpdateNotifier& notify,
                     const UpdateLoopTiming& timing, const UpdateSleep& sleep);

// The loop on a thread of its own. Destroying it (or stop()) ends the loop at
// its next wait; a check already running is let finish.
class UpdateLoop {
 public:
  UpdateLoop(DesktopUpdates updates, UpdateNotifier notify, UpdateLoopTiming timing = {});
  ~UpdateLoop();
  UpdateLoop(const UpdateLoop&) = delete;
  UpdateLoop& operator=(const UpdateLoop&) = delete;

  void stop();

 private:
  struct Stop {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;
  };
  std::shared_ptr<Stop> stop_;
  std::thread thread_;
};

// Starts the loop for the rest of the process (the desktop start-up calls it
// once; headless runs have no loop).
void start_update_loop(DesktopUpdates updates, UpdateNotifier notify);

}  // namespace kv
