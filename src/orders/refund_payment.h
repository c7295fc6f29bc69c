// Refunding a Mercado Pago Pix payment through the remote service:
// POST /api/orders/{id}/payments/{payment_id}/refund.
//
// Only the owner may ask the remote service to check or refund a payment;
// the request carries the remote staff session cookie and the remote answer
// is handed back unchanged. A payment the remote service reports refunded is
// pulled in at once by one sync cycle before the answer: the route's answer
// waits for it (refund_answer_wants_sync), and the frame runs the cycle with
// the sync permit, which the remote call itself never holds. Nothing local is
// written here: the refund arrives through synchronisation as a negative
// payment.
#pragma once

#include <string_view>

#include "shell/server/operation.h"
#include "store/local_db.h"
#include "store/result.h"

namespace kv {

HttpResponse post_order_payment_refund(const ApiState& state, const HttpRequest& request);

// Whether the refund's answer waits for a sync cycle: a 2xx remote answer
// whose "status" is "refunded".
bool refund_answer_wants_sync(const HttpResponse& answer);

// True only while an active owner is signed in; a read of the store.
Result<bool> current_staff_is_owner(const LocalDb& db);

}  // namespace kv
