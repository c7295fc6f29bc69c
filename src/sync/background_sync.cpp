/*
 * Runs background synchronisation on two threads that share one SyncState and one stop flag. The
 * loop thread runs sync cycles, and between cycles it waits on the state's sync trigger. The
 * stream thread keeps a server-sent event connection to the remote service open and notifies that
 * same trigger when an event line announces a change, so the two threads meet only through the
 * trigger. stop() sets the flag under mutex_ and wakes cv_. Each pause waits on cv_, and the flag
 * is also polled inside the loop and inside the transfer callbacks, so both threads end soon after
 * stop() and can then be joined.
 */
#include "sync/background_sync.h"

#include <cstdlib>
#include <string>

#include "sync/sync_cycle.h"
#include "sync/sync_settings.h"

namespace kv {

namespace {

// Strips ASCII whitespace, including CR and LF, from both ends and returns a view into the same
// characters.
std::string_view trim_blanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// The "data:" prefix must match exactly in lower case after trimming. For example, "data:
// {\"id\":3}\r" wakes, while "data: {\"connected\":true}", "data: ping" and "event: change" do
// not. An object that contains the quoted word connected anywhere is treated as the greeting.
bool remote_event_line_wakes(std::string_view line) {
  line = trim_blanks(line);
  if (line.substr(0, 5) != "data:") return false;
  std::string_view data = trim_blanks(line.substr(5));
  return !data.empty() && data.front() == '{' && data.find("\"connected\"") == std::string_view::npos;
}

// Null (variable unset) and any other text, such as "true" or " 1", give false.
bool legacy_sync_requested(const char* value) { return value != nullptr && std::string_view(value) == "1"; }


// The threads start in the body, after every member they read has been initialised.
BackgroundSync::BackgroundSync(std::shared_ptr<SyncState> state, BackgroundSyncTimings timings)
    : state_(std::move(state)), timings_(timings) {
  loop_ = std::thread([this] { sync_loop(); });
  stream_ = std::thread([this] { remote_event_stream(); });
}

BackgroundSync::~BackgroundSync() { stop(); }

// Setting the flag under mutex_ means a pause() between testing its predicate and sleeping cannot
// miss the notify. Calling stop() a second time, or from the destructor after an explicit call, is
// harmless because joined threads are no longer joinable.
void BackgroundSync::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  cv_.notify_all();
  if (loop_.joinable()) loop_.join();
  if (stream_.joinable()) stream_.join();
}

// Returns true when the whole duration passed without stop. It returns false at once if already
// stopped, or as soon as stop() notifies.
bool BackgroundSync::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  return !cv_.wait_for(lock, d, [&] { return stopped(); });
}

void BackgroundSync::sync_loop() {
  if (!pause(timings_.first_cycle_delay)) return;
  // The trigger is polled in slices because stop() notifies cv_, not the trigger. With idle_wait
  // of 4000 ms, the wait takes up to 80 slices, and stop is noticed within about 50 ms.
  constexpr std::chrono::milliseconds kSlice{50};
  while (!stopped()) {
    ++cycles_;
    (void)run_sync_cycle(*state_);  // the cycle records its own outcome

    // Wait for the trigger or the idle time, whichever comes first; the
    // trigger is polled in slices so that stop() is noticed.
    const auto deadline = std::chrono::steady_clock::now() + timings_.idle_wait;
    bool woken = false;
    while (!stopped()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      // If the trigger fires, for example 1.2 s into the wait, the wait ends early and the loop
      // pauses burst_pause before the next cycle.
      if (state_->sync_trigger.wait_for(std::min(left, kSlice))) {
        woken = true;
        break;
      }
    }
    if (stopped()) return;
    if (woken && !pause(timings_.burst_pause)) return;
  }
}

// In offline mode no connection is opened and the mode is checked again every offline_recheck.
// Every connection end, whether success, error or refusal, is followed by stream_retry_pause.
void BackgroundSync::remote_event_stream() {
  while (!stopped()) {
    if (is_offline_mode(sync_mode(*state_))) {
      if (!pause(timings_.offline_recheck)) return;
      continue;
    }
    read_stream_once();
    if (!pause(timings_.stream_retry_pause)) return;
  }
}

// The client is a local copy, so the stream's limits do not change the client the sync cycles use.
void BackgroundSync::read_stream_once() {
  // The sync engine's client (and so its address rule) with the stream's own limits.
  HttpClient client = state_->http;
  client.request_timeout = std::chrono::milliseconds(0);  // the stream may stay open for ever
  client.connect_timeout = timings_.stream_connect_timeout;
  // The connection is dropped when less than 1 byte per second arrives over stream_read_timeout,
  // for example 45 s of silence.
  client.stall = HttpStallLimit{1, timings_.stream_read_timeout};

  // The base address is taken once, so on_data can detect that the stored address has changed.
  const std::string base = remote_base_url(*state_);
  HttpCall call;
  call.url = base + "/api/realtime";
  call.headers = {{"Accept", "text/event-stream"}, {"Accept-Encoding", "identity"}, {"Cache-Control", "no-cache"}};
  // A non-2xx status aborts the transfer at the first body chunk, and the connection is retried
  // after the pause.
  call.on_status = [](long status) { return status >= 200 && status <= 299; };
  // Lets stop() end a quiet connection, because libcurl calls the progress hook even while no data
  // arrives.
  call.on_progress = [this](uint64_t, uint64_t) { return !stopped(); };
  std::string buffer;
  call.on_data = [&](std::string_view chunk) {
    if (stopped()) return false;
    // A change of mode or address ends this connection; the next one uses
    // the new settings.
    if (is_offline_mode(sync_mode(*state_)) || remote_base_url(*state_) != base) return false;
    // Chunks can split lines, so only complete lines are examined and the unfinished tail is kept
    // for the next chunk. For example, with buffer "data: {\"a\":1}\nda" the 13-character line is
    // checked, start becomes 14, and "da" remains.
    buffer.append(chunk);
    std::size_t start = 0;
    for (auto nl = buffer.find('\n', start); nl != std::string::npos; nl = buffer.find('\n', start)) {
      if (remote_event_line_wakes(std::string_view(buffer).substr(start, nl - start))) state_->sync_trigger.notify();
      start = nl + 1;
    }
    buffer.erase(0, start);
    return true;
  };
  (void)client.send(call);  // every ending leads to the same pause and a new connection
}

std::unique_ptr<BackgroundSync> spawn_sync_tasks(std::shared_ptr<SyncState> state, BackgroundSyncTimings timings) {
  return std::make_unique<BackgroundSync>(std::move(state), timings);
}

// Returns null without starting any thread when the variable is unset or has any value other than
// "1".
std::unique_ptr<BackgroundSync> start_background_sync_if_enabled(std::shared_ptr<SyncState> state) {
  if (!legacy_sync_requested(std::getenv("KIVROTAN_LEGACY_SYNC"))) return nullptr;
  return spawn_sync_tasks(std::move(state));
}

}  // namespace kv
