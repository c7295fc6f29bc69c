/*
 * Registers the frame's health route, answered without a lane, and the event stream path.
 */
#include "shell/server/frame_routes.h"

namespace kv {

HttpResponse get_health(const ApiState&, const HttpRequest&) {
  // The language runs this initialiser once, even on concurrent first calls; each request gets a
  // copy of the prepared answer.
  static const HttpResponse answer = [] {
    nlohmann::ordered_json body;
    body["engine"] = kHealthEngine;
    body["status"] = "ok";
    return HttpResponse::json(200, body);
  }();
  return answer;
}

void register_frame_routes(RouteTable& table) {
  Route health;
  health.method = "GET";
  health.pattern = "/api/health";
  health.handler = get_health;
  health.blocking = false;
  table.add(std::move(health));
  table.add_event_stream("/api/realtime");
}

}  // namespace kv
