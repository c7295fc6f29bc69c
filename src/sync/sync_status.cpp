#include "sync/sync_status.h"

#include "build_settings.h"
#include "store/backup.h"
#include "store/outbox.h"
#include "sync/sync_settings.h"

namespace kv {

namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json build_sync_status(SyncState& state) {
  std::lock_guard lock(state.status_mutex);
  nlohmann::ordered_json j;
  j["mode"] = sync_mode(state.db);
  j["status"] = state.status.status;
  j["remoteUrl"] = remote_base_url(state.db);
  j["pendingCount"] = pending_outbox_count(state.db);
  j["lastSyncAt"] = optional_text(state.status.last_sync_at);
  j["lastError"] = optional_text(state.status.last_error);
  j["dbPath"] = state.db.db_path().string();
  j["dbSizeBytes"] = local_db_size_bytes(state.db);
  j["appVersion"] = kv::build::kVersion;
  auto logs = nlohmann::ordered_json::array();
  for (const auto& e : state.status.logs) logs.push_back(e.to_json());
  j["logs"] = std::move(logs);
  return j;
}

}  // namespace kv
