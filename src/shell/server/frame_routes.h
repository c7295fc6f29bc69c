// The server frame's own routes: GET /api/health and the event stream
// GET /api/realtime.
#pragma once

#include "shell/server/router.h"

namespace kv {

inline constexpr const char* kHealthEngine = "kivrotan-desktop-local";

HttpResponse get_health(const ApiState& state, const HttpRequest& request);

void register_frame_routes(RouteTable& table);

}  // namespace kv
