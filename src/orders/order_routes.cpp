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
  // The detail is a read; the owner's refinement then asks the remote
  // service on the remote lane, without the sync permit.
  table.read("/api/orders/{id}", &get_order);
  table.patch("/api/orders/{id}", &patch_order, json_body());
  table.post("/api/orders/{id}/items", &post_order_items, json_body());
  register_pos_routes(table);
}

}  // namespace kv
