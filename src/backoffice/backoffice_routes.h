// The back office's local API routes: cash register, finance, staff session,
// staff management, time clock and password change.
#pragma once

#include "shell/server/router.h"

namespace kv {

void register_backoffice_routes(RouteTable& table);

}  // namespace kv
