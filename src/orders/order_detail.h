// A comanda's detail: the comanda, its table, its live lines with their
// sales area, its payments with the Mercado Pago channel and, for Pix taken
// through Mercado Pago, whether each was refunded; the totals, the sales per
// area and whether the signed-in user may refund Pix. For the owner, the
// refund state of those payments is refined with the remote service's view.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/server/api_state.h"
#include "shell/server/http_types.h"
#include "shell/server/router.h"
#include "store/result.h"
#include "store/sqlite.h"
#include "sync/http_client.h"

namespace kv {

class SyncState;

// GET /api/orders/{id}: read on the readers' lane; the owner's refinement,
// when there is one to make, on the remote lane.
Step get_order(const ApiState& state, const HttpRequest& request);

// {"order": detail} of the active arena's comanda; "NOT_FOUND:" when there
// is none with that id.
Result<nlohmann::json> load_order_detail(sql::Connection& conn, const std::string& order_id);

// Mercado Pago payment ids of the refunds among the payments (negative
// amount, text mpPaymentId).
std::set<std::string> refunded_mp_payment_ids(const std::vector<nlohmann::json>& payments);

// The remote call that refines the payments' pixRefundStatus: made when an
// "APPROVED" one is listed, the id is a UUID and a remote staff cookie is
// held (2 s at most); none otherwise.
std::optional<HttpCall> pix_refund_refinement_call(const SyncState& sync, const std::string& order_id,
                                                   const nlohmann::json& detail);
// Replaces the payments' pixRefundStatus with the remote service's own from
// its reply; false (the detail as it was) when the reply is not a usable one.
bool apply_pix_refund_refinement(const HttpReply& reply, nlohmann::json& detail);

}  // namespace kv
