#include "shell/app/local_router.h"

#include "backoffice/backoffice_routes.h"
#include "catalogue/catalogue_routes.h"
#include "orders/order_routes.h"
#include "shell/server/frame_routes.h"
#include "sync/sync_routes.h"

namespace kv {

RouteTable build_local_router() {
  RouteTable table;
  register_frame_routes(table);
  register_sync_routes(table);
  register_order_routes(table);
  register_backoffice_routes(table);
  register_catalogue_routes(table);
  // Each subsystem adds its routes here, one line each.
  return table;
}

}  // namespace kv
