// Background synchronisation, only when KIVROTAN_LEGACY_SYNC is exactly "1".
//
// Two threads share the SyncState with the local API:
// - the sync loop runs a cycle shortly after start, then after every wake-up
//   of the sync trigger (plus a short pause, so that a burst of wake-ups from
//   one user action is served by one cycle) or after a few idle seconds;
// - the remote event stream listens to the service's server-sent events and
//   wakes the trigger whenever the service announces a change.
// Both run until the process ends, or until the handle is stopped (tests).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "sync/sync_state.h"

namespace kv {

struct BackgroundSyncTimings {
  std::chrono::milliseconds first_cycle_delay{600};
  std::chrono::milliseconds idle_wait{4000};
  std::chrono::milliseconds burst_pause{60};
  // Remote event stream.
  std::chrono::milliseconds stream_connect_timeout{5000};
  std::chrono::milliseconds stream_read_timeout{45000};
  std::chrono::milliseconds stream_retry_pause{5000};
  std::chrono::milliseconds offline_recheck{4000};
};

// Stops its threads when destroyed.
class BackgroundSync {
 public:
  BackgroundSync(std::shared_ptr<SyncState> state, BackgroundSyncTimings timings);
  ~BackgroundSync();
  BackgroundSync(const BackgroundSync&) = delete;
  BackgroundSync& operator=(const BackgroundSync&) = delete;

  void stop();
  // Cycles started by the loop so far.
  int cycles_started() const { return cycles_.load(); }

 private:
  void sync_loop();
  void remote_event_stream();
  void read_stream_once();
  // Sleeps unless stopped; false when stopped.
  bool pause(std::chrono::milliseconds d);
  bool stopped() const { return stopped_.load(); }

  std::shared_ptr<SyncState> state_;
  BackgroundSyncTimings timings_;
  std::atomic<bool> stopped_{false};
  std::atomic<int> cycles_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::thread loop_;
  std::thread stream_;
};

// Whether a value of KIVROTAN_LEGACY_SYNC asks for background sync (exactly "1").
bool legacy_sync_requested(const char* value);

// Starts both tasks.
std::unique_ptr<BackgroundSync> spawn_sync_tasks(std::shared_ptr<SyncState> state,
                                                 BackgroundSyncTimings timings = {});

// Start-up's entry: spawn_sync_tasks when KIVROTAN_LEGACY_SYNC is "1", else
// nothing (null). Keep the handle for the life of the process.
std::unique_ptr<BackgroundSync> start_background_sync_if_enabled(std::shared_ptr<SyncState> state);

// Whether one event-stream line announces a change: a "data:" line whose
// text is a JSON object other than the connection greeting.
bool remote_event_line_wakes(std::string_view line);

}  // namespace kv
