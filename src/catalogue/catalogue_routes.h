// The catalogue's local API routes: courts, arena settings, bookings and the
// agenda, products and stock, product images, barcode lookup, menu
// administration and banners.
#pragma once

#include "shell/server/router.h"

namespace kv {

void register_catalogue_routes(RouteTable& table);

}  // namespace kv
