#include "sync/sync_state.h"

#include "shell/realtime/publish_realtime.h"
#include "store/dates.h"
#include "store/sync_meta.h"
#include "sync/remote_url_rule.h"
#include "sync/sync_status.h"

namespace kv {

nlohmann::ordered_json SyncLogEntry::to_json() const {
  nlohmann::ordered_json j;
  j["at"] = at;
  j["level"] = level;
  j["message"] = message;
  return j;
}

SyncState::SyncState(LocalDb db_, std::shared_ptr<RealtimeHub> hub, DesktopNotifier notifier_)
    : db(std::move(db_)), realtime(std::move(hub)), notifier(std::move(notifier_)) {
  // Checked at call time: an address stored before the rule existed is refused too.
  http.url_check = &remote_call_refusal;
}

std::shared_ptr<SyncState> new_sync_state(LocalDb db, std::shared_ptr<RealtimeHub> hub, DesktopNotifier notifier) {
  auto state = std::make_shared<SyncState>(std::move(db), std::move(hub), std::move(notifier));
  state->status.last_sync_at = sync_meta_value(state->db, meta_key::kLastSyncAt);
  // Older versions stored the staff session cookie in the database (and so in
  // every backup). It is a credential: drop it; staff sign in again.
  (void)state->db.with([](sql::Connection& conn) -> Status {
    KV_TRY(conn.execute("DELETE FROM sync_meta WHERE key = ?1", {meta_key::kRemoteStaffCookie}));
    return {};
  });
  (void)build_sync_status(*state);  // the first store facts, for status reads while the store is busy
  return state;
}

void set_sync_status(SyncState& state, const std::string& status, std::optional<std::string> last_error) {
  {
    std::lock_guard lock(state.status_mutex);
    state.status.status = status;
    state.status.last_error = std::move(last_error);
  }
  publish_realtime(state.realtime, "sync", status);
}

void push_sync_log(SyncState& state, const std::string& level, const std::string& message) {
  SyncLogEntry entry{now_rfc3339(), level, message};
  std::lock_guard lock(state.status_mutex);
  state.status.logs.push_front(std::move(entry));
  while (state.status.logs.size() > kSyncLogCapacity) state.status.logs.pop_back();
}

}  // namespace kv
