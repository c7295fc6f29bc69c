// Adding a line to an open comanda: a catalogue product at its current
// price (taken from stock when the product tracks stock, with a VENDA
// movement), or a court booking, which becomes one delivered line at the
// booking's price, recording the booking it charges, and is linked to the
// comanda so that paying the comanda settles it. A booking is charged once:
// never while a live court line of it stands on an open comanda. Request
// texts are bounded (store/text_limits.h) and the comanda's live lines stay
// within the amount bound (orders/comanda_sum_bound.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/server/api_state.h"
#include "shell/server/http_types.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

// POST /api/orders/{id}/items
HttpResponse post_order_items(const ApiState& state, const HttpRequest& request);

// Units accepted on one line.
inline constexpr int64_t kMaxItemQuantity = 10000;

struct AddItemOutcome {
  bool booking_linked = false;
  bool stock_changed = false;
  nlohmann::json reply;  // {"item": ...}
};

// Adds the line described by the request body inside the caller's
// transaction. Refusals carry "BAD:", "NOT_FOUND:" or "CONFLICT:".
Result<AddItemOutcome> add_order_item(sql::Connection& conn, const std::string& order_id,
                                      const nlohmann::json& body);

// The given source, or "PDV" when none was given (an empty text stays).
std::string default_item_source(const std::optional<std::string>& source);
// The given status; otherwise "ENTREGUE" for counter and take-away
// destinations ("BALCAO", "RETIRADA", "COZINHA_RETIRADA", exact) and
// "PENDENTE" for the rest.
std::string default_kitchen_status(const std::optional<std::string>& status, std::string_view destination);

}  // namespace kv
