// What a comanda holds, as the cashier screen and the finance report show it
// beside a payment: the distinct sales areas of its items that are not
// cancelled (in order of first appearance) and the sum of their quantities.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kv {

struct ComandaItemsSummary {
  nlohmann::json areas = nlohmann::json::array();
  int64_t items_count = 0;
};

// An item's sales area (BAR, COZINHA or QUADRA) from its destination ("BAR"
// when it has none).
std::string item_area(const nlohmann::json& item);
bool is_cancelled_item(const nlohmann::json& item);

ComandaItemsSummary summarize_comanda_items(const std::vector<nlohmann::json>& items);

}  // namespace kv
