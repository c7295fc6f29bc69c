// The point-of-sale routes of the local API: payments, refunds, the kitchen
// queue, the point-of-sale snapshot, Mercado Pago charges and QR-code images.
#pragma once

#include "shell/server/router.h"

namespace kv {

void register_pos_routes(RouteTable& table);

}  // namespace kv
