// Moving one launched line through its kitchen states: PATCH /api/kitchen.
//
// Any status text may follow any other, except that CANCELADO is final.
// Cancelling is guarded: reception and the owner may cancel (anyone while
// nobody is signed in), never a line that some payment names among its paid
// units, nor one whose removal would leave the comanda's payments above the
// total of its live lines, nor one whose removal would lift what the comanda
// owes past the amount bound. A cancel records who cancelled and puts tracked stock back
// with a CANCELAMENTO movement.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/server/operation.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

struct KitchenStatusOutcome {
  std::string order_id;
  bool stock_returned = false;
  nlohmann::json reply;  // {"item": {"id", "kitchenStatus"}}
};

HttpResponse patch_kitchen(const ApiState& state, const HttpRequest& request);

// Runs inside the caller's transaction. Failure texts: "BAD:" (a status text
// too long, a cancel that would lift the comanda past the amount bound),
// "FORBIDDEN:", "CONFLICT:", or a text without prefix (unknown item,
// database failure).
Result<KitchenStatusOutcome> set_item_kitchen_status(sql::Connection& conn, const std::string& new_status,
                                                     const std::string& item_id);

// True when some payment's itemsPaid names the item.
bool has_paid_units(const std::vector<nlohmann::json>& payments, const std::string& item_id);
// One itemsPaid entry: an object whose "itemId" is the item id.
bool is_paid_item_entry(const nlohmann::json& entry, const std::string& item_id);

}  // namespace kv
