// The kitchen and bar queue: GET /api/kitchen.
//
// Lists the lines of the active arena's open comandas for one preparation
// area (bar group, kitchen group or both), oldest first. The default list
// holds the lines still to be prepared; includeDelivered adds the delivered
// ones, and the since-time mode (automatic ticket printing) lists the
// printable lines created at or after an instant.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/server/operation.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

struct KitchenFilter {
  std::string destination = "ALL";  // "COZINHA", "BAR", or anything else for both groups
  bool include_delivered = false;
  bool since_present = false;
};

HttpResponse get_kitchen(const ApiState& state, const HttpRequest& request);

// {"items": KitchenItemRecord list, "arenaId": the active arena}. `since` is
// a UTC timestamp text (milliseconds, "Z").
Result<nlohmann::json> list_kitchen_items(sql::Connection& conn, const std::optional<std::string>& since,
                                          const std::string& destination, bool include_delivered);

bool kitchen_item_matches_filter(const KitchenFilter& filter, const nlohmann::json& item);

}  // namespace kv
