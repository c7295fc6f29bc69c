#include "orders/order_routes.h"

#include "orders/add_items.h"
#include "orders/open_order.h"
#include "orders/order_detail.h"
#include "orders/pos_routes.h"
#include "orders/table_alerts.h"
#include "orders/update_order.h"
#include "orders/waiter_call.h"

namespace kv {

void register_order_routes(RouteTable& table) {
  table.read("/api/alerts", &get_alerts);
  table.patch("/api/alerts", &patch_alerts, json_body());
  table.post("/api/tables/call", &post_tables_call, json_body());
  table.post("/api/orders", &post_orders, json_body());
  // The owner's detail asks the remote service for the Pix refund state,
  // after reading the store: it runs beside other remote calls, without the
  // sync permit.
  table.add(Route{.method = "GET", .pattern = "/api/orders/{id}", .handler = &get_order, .lane = Lane::Remote});
  table.patch("/api/orders/{id}", &patch_order, json_body());
  table.post("/api/orders/{id}/items", &post_order_items, json_body());
  register_pos_routes(table);
}

}  // namespace kv
