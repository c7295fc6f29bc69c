// A comanda's detail: the comanda, its table, its live lines with their
// sales area, its payments with the Mercado Pago channel and, for Pix taken
// through Mercado Pago, whether each was refunded; the totals, the sales per
// area and whether the signed-in user may refund Pix. For the owner, the
// refund state of those payments is refined with the remote service's view.
#pragma once

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/server/api_state.h"
#include "shell/server/http_types.h"
#include "shell/server/router.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

// GET /api/orders/{id}: read on the readers' lane; the owner's refinement,
// when there is one to make, on the remote lane.
Step get_order(const ApiState& state, const HttpRequest& request);

// {"order": detail} of the active arena's comanda; "NOT_FOUND:" when there
// is none with that id.
Result<nlohmann::json> load_order_detail(sql::Connection& conn, const std::string& order_id);

// Mercado Pago payment ids of the refunds among the payments (negative
// amount, text mpPaymentId).
std::set<std::string> refunded_mp_payment_ids(const std::vector<nlohmann::json>& payments);

}  // namespace kv
