#include "sync/sync_cycle.h"

#include <optional>
#include <vector>

#include "shell/realtime/publish_realtime.h"
#include "store/bounded_json.h"
#include "store/dates.h"
#include "store/sync_meta.h"
#include "sync/outbox_push.h"
#include "sync/remote_url_rule.h"
#include "sync/snapshot_apply.h"
#include "sync/sync_settings.h"

namespace kv {

namespace {

struct Parsed {
  nlohmann::json value;
  std::optional<std::string> error;
};

// Remote answers are read with the store's nesting limit.
Parsed parse_json(const std::string& text) {
  if (!json_within_depth(text)) return {nlohmann::json(), "nesting deeper than " + std::to_string(kMaxJsonDepth)};
  try {
    return {nlohmann::json::parse(text), std::nullopt};
  } catch (const nlohmann::json::exception& e) {
    return {nlohmann::json(), std::string(e.what())};
  }
}

std::string applied_message(std::size_t count) {
  const bool one = count == 1;
  return std::to_string(count) + " " + (one ? "alteração" : "alterações") + " enviada" + (one ? "" : "s") +
         " com sucesso";
}

const char* alert_action(const std::string& kind) {
  if (kind == "NOVA_RESERVA") return "new_booking";
  if (kind == "CHAMADO_GARCOM") return "waiter_call";
  return "qr_order";
}

// Pushes the batch; gives the push error, if any, and the applied count.
std::optional<std::string> push(SyncState& state, const std::string& base, std::size_t& applied) {
  auto batch = load_outbox_batch(state.db);
  if (!batch) return batch.error().message;
  if (batch->empty()) return std::nullopt;

  nlohmann::json request;
  request["clientId"] = sync_client_id(state.db);
  request["ops"] = std::move(*batch);
  auto reply = state.http.post_json(base + "/api/sync/push",
                                    request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (!reply) return "Falha de rede no push: " + reply.error().message;
  if (!reply->success())
    return "Servidor retornou " + http_status_text(reply->status) + ": " + remote_body_excerpt(reply->body);
  auto parsed = parse_json(reply->body);
  if (parsed.error) return "Resposta inválida do servidor: " + *parsed.error;

  auto verdict = read_push_verdict(parsed.value);
  auto result = apply_push_result(state.db, verdict, parsed.value);
  if (!result) return result.error().message;
  applied = verdict.applied_ids.size();
  for (const auto& op : *result) {
    push_sync_log(state, "warn",
                  "Operação " + op.entity + " " + op.entity_id +
                      " recusada 5 vezes pelo servidor; fica guardada e não será mais enviada: " + op.last_error);
  }
  return std::nullopt;
}

// Pulls and applies the snapshot; gives the pull error or the notices.
Result<std::vector<NewAlertNotice>> pull(SyncState& state, const std::string& base) {
  auto reply = state.http.get(base + "/api/sync");
  if (!reply) return Error("Falha ao baixar dados: " + reply.error().message);
  if (!reply->success()) return Error("Servidor retornou " + http_status_text(reply->status) + " em /api/sync");
  // A record member nested too deep is dropped (it takes its reading rule's
  // default); the rest of the snapshot is applied. Records lie at most at
  // level 5: {"orders": [ {"payments": [ {payment} ]} ]}.
  constexpr int kSnapshotRecordLevels = 5;
  auto snapshot = parse_dropping_too_deep_members(reply->body, kSnapshotRecordLevels);
  if (snapshot.is_discarded()) {
    auto parsed = parse_json(reply->body);
    return Error("JSON inválido em /api/sync: " + parsed.error.value_or("nesting too deep"));
  }
  // A pull that deactivates or removes the signed-in user ends that user's
  // remote identity at once: no remote call after it carries the cookie, and
  // a sign-in forwarding still under way keeps nothing.
  return run_apply_remote_snapshot(state.db, snapshot, [&state] { advance_staff_session(state); });
}

void announce(SyncState& state, const std::vector<NewAlertNotice>& notices) {
  std::vector<std::pair<const NewAlertNotice*, const char*>> kept;
  {
    std::lock_guard lock(state.status_mutex);
    for (const auto& n : notices) {
      if (state.status.seen_alert_ids.insert(n.id).second) kept.emplace_back(&n, alert_action(n.kind));
    }
  }
  if (state.notifier) {
    for (const auto& [n, action] : kept) state.notifier(n->title, n->body);
  }
  for (const auto& [n, action] : kept) publish_realtime(state.realtime, "alerts", action, n->id);
  for (const char* channel : {"orders", "kitchen", "bookings", "stock", "cashier", "settings", "staff"})
    publish_realtime(state.realtime, channel, "synced");
  if (kept.empty()) publish_realtime(state.realtime, "alerts", "synced");
}

}  // namespace

std::string remote_body_excerpt(const std::string& body, std::size_t max_bytes) {
  if (body.size() <= max_bytes) return body;
  std::size_t cut = max_bytes;
  // Step back over UTF-8 continuation bytes so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
  return body.substr(0, cut) + "…";
}

Status run_sync_cycle(SyncState& state) {
  std::lock_guard cycle(state.sync_lock);

  if (is_offline_mode(sync_mode(state.db))) {
    set_sync_status(state, "offline", std::nullopt);
    return {};
  }

  const std::string base = remote_base_url(state.db);
  // An address that breaks the rule is never called (the client would refuse
  // every request anyway): the store works offline and the status says why.
  if (auto refusal = remote_call_refusal(base)) {
    set_sync_status(state, "offline", *refusal);
    return Error(*refusal);
  }
  HttpCall health;
  health.url = base + "/api/health";
  health.timeout = state.health_timeout;
  health.connect_timeout = state.health_timeout;
  auto reachable = state.http.send(health);
  if (!reachable || !reachable->success()) {
    set_sync_status(state, "offline", std::nullopt);
    return Error(kRemoteUnreachableText);
  }

  set_sync_status(state, "syncing", std::nullopt);

  std::size_t applied = 0;
  auto push_error = push(state, base, applied);
  if (push_error) push_sync_log(state, "warn", "Erro no envio (seguindo com recebimento): " + *push_error);

  auto notices = pull(state, base);
  if (!notices) {
    const std::string pull_error = notices.error().message;
    push_sync_log(state, "error", "Erro ao atualizar dados: " + pull_error);
    set_sync_status(state, "error", pull_error);
    return Error(pull_error);
  }
  announce(state, *notices);

  if (push_error) {
    set_sync_status(state, "error", *push_error);
    return Error(*push_error);
  }

  const std::string now = now_rfc3339();
  (void)upsert_sync_meta(state.db, meta_key::kLastSyncAt, now);
  {
    std::lock_guard lock(state.status_mutex);
    state.status.last_sync_at = now;
    state.status.last_error.reset();
    state.status.status = "online";
  }
  if (applied > 0) push_sync_log(state, "ok", applied_message(applied));
  publish_realtime(state.realtime, "sync", "online");
  return {};
}

}  // namespace kv
