#include "backoffice/comanda_items_summary.h"

#include <algorithm>

#include "backoffice/method_breakdown.h"
#include "store/json_fields.h"
#include "store/order_totals.h"
#include "store/vocabularies.h"

namespace kv {

using nlohmann::json;

std::string item_area(const json& item) {
  return normalize_destination(json_get_string(item, "destination").value_or("BAR"));
}

bool is_cancelled_item(const json& item) {
  return json_get_string(item, "kitchenStatus") == kitchen_status::kCancelado;
}

ComandaItemsSummary summarize_comanda_items(const std::vector<json>& items) {
  ComandaItemsSummary out;
  for (const auto& item : items) {
    if (is_cancelled_item(item)) continue;
    std::string area = item_area(item);
    if (std::find(out.areas.begin(), out.areas.end(), json(area)) == out.areas.end()) out.areas.push_back(area);
    out.items_count = saturating_add(out.items_count, integer_member(item, "quantity"));
  }
  return out;
}

}  // namespace kv
