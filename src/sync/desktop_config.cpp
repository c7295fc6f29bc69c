#include "sync/desktop_config.h"

#include "shell/realtime/publish_realtime.h"
#include "store/sync_meta.h"
#include "store/text_limits.h"
#include "sync/remote_url_rule.h"
#include "sync/sync_settings.h"
#include "sync/sync_status.h"

namespace kv {

Result<nlohmann::ordered_json> apply_desktop_config(SyncState& state, const std::optional<std::string>& mode,
                                                    const std::optional<std::string>& remote_url) {
  // The address is checked first so that a refused one changes nothing.
  std::optional<std::string> new_url;
  if (remote_url) {
    auto verdict = check_remote_url(*remote_url);
    if (verdict.kind == RemoteUrlVerdict::Kind::Rejected) return Error(kRemoteUrlRejectedText);
    if (verdict.kind == RemoteUrlVerdict::Kind::Accepted) {
      KV_TRY(check_texts({{verdict.value}}, ""));
      new_url = std::move(verdict.value);
    }
  }

  // A change of mode or address ends the remote staff identity, after the
  // write, so that a sign-in forwarding still under way cannot keep a cookie
  // for what is no longer in force.
  if (mode) {
    const bool offline = *mode == "offline";
    const std::string value = offline ? "offline" : "hybrid";
    const bool changed = sync_mode(state.db) != value;
    KV_TRY(upsert_sync_meta(state.db, meta_key::kMode, value));
    if (changed) advance_staff_session(state);
    if (offline) {
      push_sync_log(state, "info", "Modo sem internet ativado");
      set_sync_status(state, "offline", std::nullopt);
    } else {
      push_sync_log(state, "info", "Conexão automática ativada");
    }
  }

  if (new_url) {
    const std::string previous = remote_base_url(state.db);
    KV_TRY(upsert_sync_meta(state.db, meta_key::kRemoteUrl, *new_url));
    if (previous != *new_url) advance_staff_session(state);
    push_sync_log(state, "info", "Servidor atualizado: " + *new_url);
  }

  publish_realtime(state.realtime, "sync", "config_updated");
  state.sync_trigger.notify();
  return build_sync_status(state);
}

}  // namespace kv
