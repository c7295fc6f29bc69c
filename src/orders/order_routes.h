// The local API's comanda routes: opening comandas, their detail and
// update, adding items, and the table alerts and waiter calls; with them
// the point-of-sale routes (register_pos_routes), so the orders folder is
// registered with one call.
#pragma once

#include "shell/server/router.h"

namespace kv {

void register_order_routes(RouteTable& table);

}  // namespace kv
