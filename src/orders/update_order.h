// Editing a comanda: its customer name, phone and notes, and closing or
// cancelling it (reception and owner only, or anyone while nobody is signed
// in). Closing settles the court hours the comanda has received, as closing
// through a payment does (settle_received_bookings); a comanda holding money
// (its payments, refunds counted, above 0) is not cancelled. Items,
// payments and stock are left as they are.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "shell/server/api_state.h"
#include "shell/server/http_types.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

// PATCH /api/orders/{id}
HttpResponse patch_order(const ApiState& state, const HttpRequest& request);

// Applies the body inside the caller's transaction and gives {"order": ...}
// with the values after the update. "Comanda não encontrada." for an
// unknown id; "FORBIDDEN:" for a closing by another role (or by a signed-in
// user who is gone or inactive); "BAD:" for notes longer than a note may be;
// "CONFLICT:" for cancelling a comanda that holds payments.
Result<nlohmann::json> update_order(sql::Connection& conn, const std::string& order_id, const nlohmann::json& body);

}  // namespace kv
