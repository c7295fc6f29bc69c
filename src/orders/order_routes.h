// The local API's comanda routes: opening comandas, their detail and
// update, adding items, and the table alerts and waiter calls.
#pragma once

#include "shell/server/router.h"

namespace kv {

void register_order_routes(RouteTable& table);

}  // namespace kv
