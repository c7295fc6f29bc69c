/*
 * Serves the three desktop endpoints over the shared SyncState, and each answers 500 when the API
 * state carries no sync state. Status and sync both answer the record built by build_sync_status,
 * but sync first runs a whole cycle and turns its failure into a 503 carrying the cycle's error
 * text. Config hands the string members "mode" and "remoteUrl" to apply_desktop_config and turns
 * its failure into a 400. register_sync_routes wires them: status through table.stepped, sync on
 * the Sync lane, and config only for a body that is a JSON object.
 */
#include "sync/sync_routes.h"

#include "shell/server/api_error.h"
#include "sync/desktop_config.h"
#include "sync/sync_cycle.h"
#include "sync/sync_status.h"

namespace kv {

namespace {

constexpr const char* kSyncUnavailableText = "Sincronização indisponível.";

// A member that is missing or not a string gives none, so {"mode": 5} reaches apply_desktop_config
// as if mode were absent.
std::optional<std::string> json_string_member(const nlohmann::json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

HttpResponse get_desktop_status(const ApiState& state, const HttpRequest&) {
  if (!state.sync) return api_error(500, kSyncUnavailableText);
  return HttpResponse::json(200, build_sync_status(*state.sync));
}

HttpResponse post_desktop_sync(const ApiState& state, const HttpRequest&) {
  if (!state.sync) return api_error(500, kSyncUnavailableText);
  auto cycle = run_sync_cycle(*state.sync);
  // The cycle's message goes out unchanged, so the caller sees the same text the sync status
  // records.
  if (!cycle) return api_error(503, cycle.error().message);
  return HttpResponse::json(200, build_sync_status(*state.sync));
}

HttpResponse post_desktop_config(const ApiState& state, const HttpRequest& request) {
  if (!state.sync) return api_error(500, kSyncUnavailableText);
  auto status = apply_desktop_config(*state.sync, json_string_member(request.body, "mode"),
                                     json_string_member(request.body, "remoteUrl"));
  if (!status) return api_error(400, status.error().message);
  return HttpResponse::json(200, *status);
}

void register_sync_routes(RouteTable& table) {
  // The status never waits for the store (see build_sync_status): it is
  // answered on the spot. A sync runs a whole cycle: it holds the sync permit.
  table.stepped("GET", "/api/desktop/status", &get_desktop_status);
  table.add(Route{.method = "POST", .pattern = "/api/desktop/sync", .handler = &post_desktop_sync,
                  .lane = Lane::Sync});
  // Any body other than an object is refused with this message before the handler runs.
  table.post("/api/desktop/config", &post_desktop_config, json_body([](const nlohmann::json& body) {
               return body.is_object() ? std::nullopt
                                       : std::optional<std::string>("invalid type: expected a JSON object");
             }));
}

}  // namespace kv
