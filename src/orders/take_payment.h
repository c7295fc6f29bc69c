// Taking a payment on an open comanda: POST /api/orders/{id}/payments.
//
// A payment settles an amount or a chosen set of item units and never more
// than what is still owed. Its selection (ItemsPaidEntry list) is stored with
// it, counts as paid for later selections and blocks cancelling those items.
// The payment that brings the balance to zero closes the comanda and
// concludes the court hours it has received in the same transaction, unless
// the caller asks to keep it open. A comanda whose live court line charges
// an hour paid elsewhere takes none (orders/received_court_lines.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/server/operation.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

struct PaymentInput {
  std::string order_id;
  int64_t amount_cents = 0;
  std::string method;
  std::string payer_name;
  std::string notes;
  std::optional<nlohmann::json> items;  // the body's items member, when present
  bool close_if_paid = true;
};

struct PaymentOutcome {
  bool closed = false;
  nlohmann::json reply;  // {"payment": ..., "closed": ...}
};

HttpResponse post_order_payments(const ApiState& state, const HttpRequest& request);

// The body: runs on a connection inside the caller's transaction. Failure
// texts carry the class prefixes BAD:, FORBIDDEN:, NOT_FOUND:, CONFLICT:.
Result<PaymentOutcome> register_payment(sql::Connection& conn, const PaymentInput& input);

// The checked selection: ItemsPaidEntry objects {itemId, quantity,
// description, unitPriceCents}, or a prefixed failure text.
Result<std::vector<nlohmann::json>> validate_items_paid(const std::optional<nlohmann::json>& selection,
                                                        const std::vector<nlohmann::json>& order_items,
                                                        const std::vector<nlohmann::json>& payments);

// Sum of quantity x unitPriceCents over the entries (a member that is not an
// integer counts 0); none when the value does not fit 64 bits.
std::optional<int64_t> sum_selected_items_value(const std::vector<nlohmann::json>& entries);

}  // namespace kv
