// Mercado Pago Pix charges through the remote service.
//
// The remote service holds the arena's Mercado Pago connection; the point of
// sale asks it to create, report and cancel charges and relays its answers:
//   GET    /api/mercadopago/status        whether the arena is connected (local store)
//   POST   /api/mercadopago/charges       create a charge for a comanda
//   GET    /api/mercadopago/charges/{id}  a charge's state
//   DELETE /api/mercadopago/charges/{id}  cancel a charge
// Charges are not recorded locally; what the remote service records arrives
// through the sync cycles these routes run: the creation runs one first
// unless the sync mode is offline (charge_creation_syncs_first); the state
// and the cancel let their answer wait for one after their remote call when
// it says a charge was paid or cancelled (the *_wants_sync checks). The
// frame runs those cycles with the sync permit, so no remote call holds it,
// and runs them whether or not the asker is still there. The state and the
// cancel calls are never given up for their asker: their answers may change
// money.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/server/operation.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

// What creating a charge needs to know of the store.
struct ChargeContext {
  std::string slug;
  bool register_open = false;
  bool mp_connected = false;
  std::optional<std::string> table_token;  // the QR token of the comanda's table
  bool charges_paid_booking = false;       // a live court line charges an hour paid elsewhere
};

HttpResponse get_mercadopago_status(const ApiState& state, const HttpRequest& request);
HttpResponse post_mercadopago_charges(const ApiState& state, const HttpRequest& request);
HttpResponse get_mercadopago_charge(const ApiState& state, const HttpRequest& request);
HttpResponse delete_mercadopago_charge(const ApiState& state, const HttpRequest& request);

// Whether a charge creation first runs a sync cycle: whenever the sync mode
// is not offline (offline refuses the creation without one).
bool charge_creation_syncs_first(const ApiState& state);
// A 2xx state answer whose charge.paid is true.
bool charge_state_wants_sync(const HttpResponse& answer);
// A 2xx cancel answer.
bool charge_cancel_wants_sync(const HttpResponse& answer);

// {"oauthReady": false, "connected", "mpNickname", "mpEmail"} of the active arena.
Result<nlohmann::json> mercadopago_status(sql::Connection& conn);
Result<ChargeContext> load_charge_context(sql::Connection& conn, const std::string& order_id);

}  // namespace kv
