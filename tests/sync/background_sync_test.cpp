/*
 * Tests the background sync tasks and two helpers they rely on: the legacy enable switch and the
 * check of whether a server-sent-event line wakes the loop. The fixture scripts the fake remote's
 * snapshot reply, starts the tasks with spawn_sync_tasks and short timings, and judges each run by
 * the /api/health requests the fake remote logs, which the tests count as one per cycle. Some
 * tests reset `tasks` partway through to end one run and start another. TearDown resets `tasks`
 * before the base fixture tears down, so no task thread outlives the state and remote it uses.
 */
#include "sync/background_sync.h"

#include <gtest/gtest.h>

#include "sync_fixture.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Only the exact text "1" turns it on; padding, leading zeros, other true-sounding words, the
// empty text and null all leave it off.
TEST(BackgroundSyncSwitch, OnlyTheExactTextOneEnablesIt) {
  EXPECT_TRUE(legacy_sync_requested("1"));
  for (const char* v : {"true", "0", "", " 1", "1 ", "yes", "01"}) EXPECT_FALSE(legacy_sync_requested(v)) << v;
  EXPECT_FALSE(legacy_sync_requested(nullptr));
}

// Per these cases, a line wakes only when it is a data field (blanks around it and a trailing CR
// tolerated) holding a JSON object that is not a greeting carrying "connected"; plain text,
// arrays, empty data, comments and other fields never wake.
TEST(RemoteEventLine, OnlyChangeObjectsWake) {
  struct Case {
    const char* line;
    bool wakes;
  };
  const Case cases[] = {
      {R"(data: {"channel":"orders","action":"created"})", true},
      {"data:{\"x\":1}\r", true},
      {"   data:   {}  ", true},
      {R"(data: {"connected":true})", false},
      {R"(data: {"type":"hello","connected":1})", false},
      {"data: ping", false},
      {"data:", false},
      {"data: [1,2]", false},
      {": keep-alive", false},
      {"event: change", false},
      {R"(id: {"a":1})", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(remote_event_line_wakes(c.line), c.wakes) << c.line;
}

class BackgroundSyncTest : public SyncFixture {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    // Every cycle in these tests pulls this minimal snapshot, so a cycle can finish without error.
    remote.on("GET", "/api/sync", FakeReply::json(200, {{"arena", arena_json("A1")}}));
  }
  void TearDown() override {
    // The tasks stop first, so no thread reads the fixture's state or remote after the base
    // TearDown has released them.
    tasks.reset();
    SyncFixture::TearDown();
  }
  // Timings scaled down; the stream is kept out of the way unless a test
  // scripts it (unscripted it answers 404 and waits for the retry pause).
  BackgroundSyncTimings timings() {
    BackgroundSyncTimings t;
    t.first_cycle_delay = 300ms;
    // Ten seconds is longer than any test here waits, so within a test a second cycle comes only
    // from a wake-up unless the test shortens this.
    t.idle_wait = 10s;
    t.burst_pause = 60ms;
    t.stream_connect_timeout = 1s;
    t.stream_read_timeout = 2s;
    t.stream_retry_pause = 10s;
    t.offline_recheck = 100ms;
    return t;
  }
  // One time per health request, in the order the fake remote logged them; the tests read these as
  // the start times of cycles.
  std::vector<Clock::time_point> health_times() {
    std::vector<Clock::time_point> out;
    for (const auto& r : remote.requests_to("GET", "/api/health")) out.push_back(r.at);
    return out;
  }
  std::unique_ptr<BackgroundSync> tasks;
};

TEST_F(BackgroundSyncTest, FirstCycleAfterTheStartDelayThenOnIdleTimeout) {
  auto t = timings();
  t.idle_wait = 700ms;
  const auto start = Clock::now();
  tasks = spawn_sync_tasks(state, t);
  // Two health requests mean the first cycle and the one that follows the 700ms idle wait.
  ASSERT_TRUE(remote.wait_for("GET", "/api/health", 2, 5s));
  auto times = health_times();
  // 280ms rather than 300ms leaves slack for timer granularity; the 4s upper bound only guards
  // against a hung start on a slow machine.
  EXPECT_GE(times[0] - start, 280ms);
  EXPECT_LT(times[0] - start, 4s);
  EXPECT_GE(times[1] - times[0], 650ms) << "the next cycle waits for the idle time";
}

TEST_F(BackgroundSyncTest, WakeUpsInABurstAreServedByOneCycle) {
  // A pause well above the time the burst takes on a loaded machine, so the
  // whole burst lands inside it.
  auto t = timings();
  t.burst_pause = 1000ms;
  tasks = spawn_sync_tasks(state, t);
  // Reaching /api/sync shows the first cycle has got as far as its pull.
  ASSERT_TRUE(remote.wait_for("GET", "/api/sync", 1, 5s));
  // The burst starts once the first cycle has ended.
  const auto deadline = Clock::now() + 10s;
  // Polls the status under status_mutex until it has left "syncing" and a last sync time is set,
  // meaning the first cycle is done; after 10s it stops polling and the checks below fail.
  while (Clock::now() < deadline) {
    {
      std::lock_guard lock(state->status_mutex);
      if (state->status.status != "syncing" && state->status.last_sync_at) break;
    }
    std::this_thread::sleep_for(20ms);
  }
  // A short margin so the burst lands after the loop is back waiting.
  std::this_thread::sleep_for(100ms);
  const auto woken = Clock::now();
  // Ten notifications back to back; with the 1000ms burst pause they must collapse into one cycle.
  for (int i = 0; i < 10; ++i) state->sync_trigger.notify();
  ASSERT_TRUE(remote.wait_for("GET", "/api/health", 2, 5s));
  // Extra time in which a second, unwanted cycle would show up before the count.
  std::this_thread::sleep_for(500ms);
  auto times = health_times();
  EXPECT_EQ(times.size(), 2u) << "one cycle for the whole burst";
  // 990ms: the cycle starts no sooner than the burst pause after the wake-up, with 10ms of slack.
  EXPECT_GE(times[1] - woken, 990ms);
  EXPECT_LT(times[1] - woken, 5s);
}

TEST_F(BackgroundSyncTest, RemoteEventStreamWakesTheLoop) {
  // None of these lines wakes the loop: a greeting, a comment, a blank line and plain-text data,
  // as RemoteEventLine shows.
  remote.on("GET", "/api/realtime",
            FakeReply::event_stream({R"(data: {"connected":true})", ": ping", "", "data: texto"}, 10s));
  tasks = spawn_sync_tasks(state, timings());
  ASSERT_TRUE(remote.wait_for("GET", "/api/realtime", 1, 5s));
  ASSERT_TRUE(remote.wait_for("GET", "/api/sync", 1, 5s));
  // With idle_wait at 10s, a second health request in this window could only come from the stream.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(remote.count("GET", "/api/health"), 1u) << "greetings, comments and plain text do not wake";

  // The stream asks for an event stream, no compression and no caching, and sends no cookie.
  auto req = remote.requests_to("GET", "/api/realtime").at(0);
  EXPECT_EQ(req.header("Accept"), "text/event-stream");
  EXPECT_EQ(req.header("Accept-Encoding"), "identity");
  EXPECT_EQ(req.header("Cache-Control"), "no-cache");
  EXPECT_FALSE(req.has_header("Cookie"));
  // Ends the first run before the stream is scripted again.
  tasks.reset();

  // A second run whose stream announces a change.
  remote.clear_log();
  remote.on("GET", "/api/realtime",
            FakeReply::event_stream({R"(data: {"connected":true})", R"(data: {"channel":"orders"})"}, 10s, 700ms));
  tasks = spawn_sync_tasks(state, timings());
  // Again idle_wait is 10s, so the second health request within 5s has to come from the change
  // event waking the loop.
  ASSERT_TRUE(remote.wait_for("GET", "/api/health", 2, 5s));
}

TEST_F(BackgroundSyncTest, NeitherStreamNorLoopCallsARefusedAddress) {
  remote.on("GET", "/api/realtime", FakeReply::event_stream({R"(data: {"channel":"orders"})"}, 10s));
  // Points the store at the fake remote's disguised address; the empty request log below shows
  // that neither the stream nor the loop sent anything to it.
  ASSERT_TRUE(upsert_sync_meta(db, meta_key::kRemoteUrl, remote.disguised_base_url()).ok());
  auto t = timings();
  t.idle_wait = 200ms;
  t.stream_retry_pause = 200ms;
  tasks = spawn_sync_tasks(state, t);
  std::this_thread::sleep_for(1200ms);  // the first cycle and a few retries of each task
  tasks.reset();
  EXPECT_TRUE(remote.requests().empty());
  // Read after the tasks have stopped, so no lock is needed; a refused address leaves the status
  // offline.
  EXPECT_EQ(state->status.status, "offline");
}

TEST_F(BackgroundSyncTest, OfflineModeClosesTheStreamAndStopsCycles) {
  remote.on("GET", "/api/realtime",
            FakeReply::event_stream({": a", ": b", ": c", ": d", ": e", ": f"}, 10s, 150ms));
  tasks = spawn_sync_tasks(state, timings());
  ASSERT_TRUE(remote.wait_for("GET", "/api/realtime", 1, 5s));
  // The mode changes in the store while the stream is still open.
  ASSERT_TRUE(upsert_sync_meta(db, meta_key::kMode, "offline").ok());
  // The stream notices at its next chunk and hangs up.
  auto deadline = Clock::now() + 3s;
  while (remote.open_connections() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(remote.open_connections(), 0);
  remote.clear_log();
  // A wake-up while offline must not start a network cycle.
  state->sync_trigger.notify();
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(remote.requests().empty()) << "no reconnection and no network cycle while offline";
  EXPECT_EQ(state->status.status, "offline");
}

}  // namespace
}  // namespace kv::test
