// SyncState: what every synchronisation step shares.
//
// Built once at start-up and shared (std::shared_ptr) by the local API, the
// desktop commands and the background tasks. It holds the store handle, the
// realtime hub, the HTTP client used for every call to the remote service,
// the sync trigger, the sync lock (one permit for a whole cycle), the sync
// status with its short log behind a plain mutex, the desktop notifier, and
// the remote staff session cookie, which lives in memory only. Every call to
// the remote service goes through `http`, which refuses addresses that break
// the remote-address rule (sync/remote_url_rule.h).
//
// Lock order: the sync lock first; the status mutex may be held while the
// store lock is taken, never the other way round; no lock is held across a
// network request.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "shell/server/async_permit.h"
#include "store/local_db.h"
#include "sync/http_client.h"
#include "sync/sync_trigger.h"

namespace kv {

class RealtimeHub;

// Shows a desktop notification (title, body). The desktop shell plugs its
// notification service in; tests record the calls.
using DesktopNotifier = std::function<void(const std::string& title, const std::string& body)>;

inline constexpr std::size_t kSyncLogCapacity = 20;

struct SyncLogEntry {
  std::string at;  // UTC RFC 3339 with milliseconds and "Z"
  std::string level;  // "info", "ok", "warn", "error"
  std::string message;

  nlohmann::ordered_json to_json() const;
};

struct SyncStatusState {
  std::string status = "offline";  // "offline", "syncing", "online", "error"
  std::deque<SyncLogEntry> logs;   // newest first, at most 20
  std::optional<std::string> last_sync_at;
  std::optional<std::string> last_error;
  std::unordered_set<std::string> seen_alert_ids;  // alerts announced in this process
  // The store-backed members of the last status read, answered again while
  // the store is busy (a status read never waits for the store).
  nlohmann::ordered_json store_facts;
};

class SyncState {
 public:
  SyncState(LocalDb db, std::shared_ptr<RealtimeHub> hub, DesktopNotifier notifier = {});
  SyncState(const SyncState&) = delete;
  SyncState& operator=(const SyncState&) = delete;

  LocalDb db;
  std::shared_ptr<RealtimeHub> realtime;
  HttpClient http;  // 12 s per call, 4 s to connect
  // The health check's limit for the whole request (and its connect).
  std::chrono::milliseconds health_timeout{4000};
  SyncTrigger sync_trigger;
  AsyncPermit sync_lock;  // held by a cycle from start to end; awaitable by the server frame
  DesktopNotifier notifier;

  // Status, under status_mutex.
  mutable std::mutex status_mutex;
  SyncStatusState status;

  // The remote staff session cookie ("name=value" pairs) of the signed-in
  // staff user: a credential, so it is kept in memory only and never stored.
  // It belongs to one local staff session at one remote address: it is kept
  // with the address that issued it and sent to no other.
  mutable std::mutex cookie_mutex;
  std::optional<std::string> remote_staff_cookie;
  std::string remote_staff_cookie_base;  // the remote base URL that issued it

  // Staff session generation, under cookie_mutex: advanced (and the cookie
  // forgotten) through advance_staff_session (sync/sync_settings.h) whenever
  // the local staff session changes, the remote it talks to does, or a pull
  // leaves its user inactive or absent, so that a sign-in forwarding still
  // under way can tell that the session it was started for has ended.
  std::uint64_t staff_session_generation = 0;
};

// Builds the state: copies the handles, reads last_sync_at from sync_meta,
// and deletes a remote staff cookie that an older version left in sync_meta.
std::shared_ptr<SyncState> new_sync_state(LocalDb db, std::shared_ptr<RealtimeHub> hub,
                                          DesktopNotifier notifier = {});

// Sets the status text and replaces the last error (none clears it), then
// publishes ("sync", status).
void set_sync_status(SyncState& state, const std::string& status, std::optional<std::string> last_error);

// Puts a new entry at the front of the log, keeping the 20 newest.
void push_sync_log(SyncState& state, const std::string& level, const std::string& message);

}  // namespace kv
