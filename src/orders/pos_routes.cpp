/*
 * Registers the point-of-sale routes. Plain reads cover the snapshot, the Mercado Pago status, the
 * kitchen queue and the QR images. Routes that reach the remote service run on the remote lane
 * with sync hooks: the refund and the charge state and cancel may run a sync cycle after their
 * remote call, while charge creation may run one before it.
 */
#include "orders/pos_routes.h"

#include "orders/kitchen_item_status.h"
#include "orders/kitchen_queue.h"
#include "orders/mercado_pago.h"
#include "orders/pdv_snapshot.h"
#include "orders/qr_code_svg.h"
#include "orders/refund_payment.h"
#include "orders/remote_relay.h"
#include "orders/take_payment.h"

namespace kv {

void register_pos_routes(RouteTable& table) {
  table.read("/api/pdv", &get_pdv);
  // Taking a payment is a plain route, not on the remote lane.
  table.post("/api/orders/{id}/payments", &post_order_payments, json_body());
  // The refund and the charge's state and cancel call the remote service;
  // a sync cycle that their answer waits for takes the sync permit only
  // after that call; creating a charge runs one before its call.
  table.add(Route{.method = "POST",
                  .pattern = "/api/orders/{id}/payments/{payment_id}/refund",
                  .extraction = json_body(),
                  .handler = &post_order_payment_refund,
                  .lane = Lane::Remote,
                  .sync_before_answer = &refund_answer_wants_sync,
                  .sync_cycle = &run_sync_cycle_and_wait});
  table.read("/api/mercadopago/status", &get_mercadopago_status);
  table.add(Route{.method = "POST",
                  .pattern = "/api/mercadopago/charges",
                  .extraction = json_body(),
                  .handler = &post_mercadopago_charges,
                  .lane = Lane::Remote,
                  .sync_first = &charge_creation_syncs_first,
                  .sync_cycle = &run_sync_cycle_and_wait});
  // The state and cancel routes read no body, so their extraction is empty.
  table.add(Route{.method = "GET",
                  .pattern = "/api/mercadopago/charges/{id}",
                  .extraction = {},
                  .handler = &get_mercadopago_charge,
                  .lane = Lane::Remote,
                  .sync_before_answer = &charge_state_wants_sync,
                  .sync_cycle = &run_sync_cycle_and_wait});
  table.add(Route{.method = "DELETE",
                  .pattern = "/api/mercadopago/charges/{id}",
                  .extraction = {},
                  .handler = &delete_mercadopago_charge,
                  .lane = Lane::Remote,
                  .sync_before_answer = &charge_cancel_wants_sync,
                  .sync_cycle = &run_sync_cycle_and_wait});
  // The kitchen queue has a read and a patch route on the same path.
  table.read("/api/kitchen", &get_kitchen);
  table.patch("/api/kitchen", &patch_kitchen, json_body());
  table.read("/api/qrcode", &get_qrcode);
}

}  // namespace kv
