// The local API's route table as the program serves it: the frame's own
// routes and every subsystem's, each added by its `register_<name>_routes`.
#pragma once

#include "shell/server/router.h"

namespace kv {

RouteTable build_local_router();

}  // namespace kv
