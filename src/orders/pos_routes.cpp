#include "orders/pos_routes.h"

#include "orders/kitchen_item_status.h"
#include "orders/kitchen_queue.h"
#include "orders/mercado_pago.h"
#include "orders/pdv_snapshot.h"
#include "orders/qr_code_svg.h"
#include "orders/refund_payment.h"
#include "orders/take_payment.h"

namespace kv {

void register_pos_routes(RouteTable& table) {
  table.get("/api/pdv", &get_pdv);
  table.post("/api/orders/{id}/payments", &post_order_payments, json_body());
  table.add(Route{.method = "POST",
                  .pattern = "/api/orders/{id}/payments/{payment_id}/refund",
                  .extraction = json_body(),
                  .handler = &post_order_payment_refund,
                  .waits_on_remote = true});
  table.get("/api/mercadopago/status", &get_mercadopago_status);
  table.add(Route{.method = "POST",
                  .pattern = "/api/mercadopago/charges",
                  .extraction = json_body(),
                  .handler = &post_mercadopago_charges,
                  .waits_on_remote = true});
  table.add(Route{.method = "GET",
                  .pattern = "/api/mercadopago/charges/{id}",
                  .extraction = {},
                  .handler = &get_mercadopago_charge,
                  .waits_on_remote = true});
  table.add(Route{.method = "DELETE",
                  .pattern = "/api/mercadopago/charges/{id}",
                  .extraction = {},
                  .handler = &delete_mercadopago_charge,
                  .waits_on_remote = true});
  table.get("/api/kitchen", &get_kitchen);
  table.patch("/api/kitchen", &patch_kitchen, json_body());
  table.get("/api/qrcode", &get_qrcode);
}

}  // namespace kv
