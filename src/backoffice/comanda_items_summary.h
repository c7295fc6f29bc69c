// What a comanda holds, as the cashier screen and the finance report show it
// beside a payment: the distinct sales areas of its items that are not
// cancelled (in order of first appearance) and the sum of their quantities.
//
// A report reads the items of all the comandas it shows in one statement
// (read_comanda_items), each comanda's items once, however many payments the
// comanda has in the report.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

struct ComandaItemsSummary {
  nlohmann::json areas = nlohmann::json::array();
  int64_t items_count = 0;
};

// One comanda's items that are not cancelled: the summary above, and their
// sales (revenue, quantity) per area.
struct ComandaItems {
  ComandaItemsSummary summary;
  std::map<std::string, std::pair<int64_t, int64_t>> sales_by_area;
};

// An item's sales area (BAR, COZINHA or QUADRA) from its destination ("BAR"
// when it has none).
std::string item_area(const nlohmann::json& item);
bool is_cancelled_item(const nlohmann::json& item);

ComandaItemsSummary summarize_comanda_items(const std::vector<nlohmann::json>& items);

// The items of the comandas whose ids `order_ids_sql` selects (run with
// `params`), by comanda id, each comanda's items taken in created_at order as
// its line list gives them. A comanda without items that are not cancelled is
// absent. An item row of unexpected types is left out, as the line list
// leaves it out; a statement that cannot run is the error.
Result<std::unordered_map<std::string, ComandaItems>> read_comanda_items(sql::Connection& conn,
                                                                        std::string_view order_ids_sql,
                                                                        const std::vector<sql::Param>& params);

}  // namespace kv
