// The back office's local API routes: cash register, finance, staff session,
// staff management, time clock and password change.
#pragma once

#include "backoffice/sign_in_throttle.h"
#include "shell/server/router.h"

namespace kv {

// `sign_in_pacing`: how repeated failed sign-ins for one name are slowed down.
void register_backoffice_routes(RouteTable& table, const SignInPacing& sign_in_pacing = {});

}  // namespace kv
