#include "sync/sync_status.h"

#include "build_settings.h"
#include "store/backup.h"
#include "store/outbox.h"
#include "store/sync_meta.h"
#include "sync/remote_url_rule.h"
#include "sync/sync_settings.h"

namespace kv {

namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

std::optional<std::string> meta_or_none(sql::Connection& conn, std::string_view key) {
  auto value = read_sync_meta(conn, key);
  return value ? std::move(value).value() : std::nullopt;
}

// mode, remoteUrl and pendingCount as the store holds them now; none while
// another body holds the store lock. A failing read gives the default, as
// the single readers do.
std::optional<nlohmann::ordered_json> read_store_facts(const LocalDb& db) {
  auto facts = db.try_with([](sql::Connection& conn) -> Result<nlohmann::ordered_json> {
    nlohmann::ordered_json j;
    j["mode"] = sync_mode_from(meta_or_none(conn, meta_key::kMode));
    j["remoteUrl"] = remote_base_url_from(meta_or_none(conn, meta_key::kRemoteUrl));
    auto pending = query_outbox_count(conn);
    j["pendingCount"] = pending ? *pending : 0;
    return j;
  });
  if (!facts) return std::nullopt;
  if (*facts) return std::move(*facts).value();
  // A closed or broken store: the readers' defaults.
  nlohmann::ordered_json j;
  j["mode"] = sync_mode_from(std::nullopt);
  j["remoteUrl"] = remote_base_url_from(std::nullopt);
  j["pendingCount"] = 0;
  return j;
}

}  // namespace

nlohmann::ordered_json build_sync_status(SyncState& state) {
  auto fresh = read_store_facts(state.db);
  const std::uint64_t size = state.db.valid() ? local_db_size_bytes(state.db) : 0;
  std::lock_guard lock(state.status_mutex);
  if (fresh) state.status.store_facts = std::move(*fresh);
  const auto& facts = state.status.store_facts;
  auto fact = [&](const char* name, nlohmann::ordered_json fallback) {
    auto it = facts.find(name);
    return it != facts.end() ? *it : fallback;
  };
  nlohmann::ordered_json j;
  j["mode"] = fact("mode", sync_mode_from(std::nullopt));
  j["status"] = state.status.status;
  j["remoteUrl"] = fact("remoteUrl", remote_base_url_from(std::nullopt));
  j["pendingCount"] = fact("pendingCount", 0);
  j["lastSyncAt"] = optional_text(state.status.last_sync_at);
  j["lastError"] = optional_text(state.status.last_error);
  // A remote address the rule refuses is a standing reason why nothing is
  // sent: it is told before any cycle has run into it.
  if (!state.status.last_error && j["mode"] != "offline" && j["remoteUrl"].is_string()) {
    if (auto refusal = remote_call_refusal(j["remoteUrl"].get<std::string>())) j["lastError"] = *refusal;
  }
  j["dbPath"] = state.db.valid() ? state.db.db_path().string() : std::string();
  j["dbSizeBytes"] = size;
  j["appVersion"] = kv::build::kVersion;
  auto logs = nlohmann::ordered_json::array();
  for (const auto& e : state.status.logs) logs.push_back(e.to_json());
  j["logs"] = std::move(logs);
  return j;
}

}  // namespace kv
