// Booking changes: the status, payment state, payment method, notes or
// students of one booking, or marking every booking of a reservation code as
// paid.
//
// A booking waiting for an online payment keeps its status and payment
// fields. A booking leaving CANCELADO must again pass the slot rules (date,
// active court, opening hours, no overlap with another booking), since its
// slot may have been taken or closed while it was cancelled. A booking whose
// court line stands live on an open comanda is not marked paid here, alone
// or with its reservation: the comanda receives it. Request texts are
// bounded (store/text_limits.h).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "shell/server/api_state.h"
#include "shell/server/http_types.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

// {booking} for an ordinary change, {ok: true} for a group payment.
Result<nlohmann::json> update_booking(sql::Connection& conn, const nlohmann::json& body, const std::string& booking_id);

HttpResponse patch_booking(const ApiState& state, const HttpRequest& request);

}  // namespace kv
