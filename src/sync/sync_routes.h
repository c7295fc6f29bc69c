// The desktop endpoints of the local API:
//   GET  /api/desktop/status  the sync status
//   POST /api/desktop/sync    runs one sync cycle and answers the status (503 on failure)
//   POST /api/desktop/config  changes the sync mode and the remote address
#pragma once

#include "shell/server/router.h"

namespace kv {

HttpResponse get_desktop_status(const ApiState& state, const HttpRequest& request);
HttpResponse post_desktop_sync(const ApiState& state, const HttpRequest& request);
HttpResponse post_desktop_config(const ApiState& state, const HttpRequest& request);

// Adds the three routes, in that order.
void register_sync_routes(RouteTable& table);

}  // namespace kv
