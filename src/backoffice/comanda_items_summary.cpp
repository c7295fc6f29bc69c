/*
 * Summarises a comanda's non-cancelled items as distinct sales areas and a summed quantity, either
 * from item JSON objects or from order_items rows for many comandas at once. Both paths go through
 * add_area, which keeps areas in first-appearance order.
 */
#include "backoffice/comanda_items_summary.h"

#include <algorithm>

#include "backoffice/method_breakdown.h"
#include "store/json_fields.h"
#include "store/order_totals.h"
#include "store/row_reader.h"
#include "store/vocabularies.h"

namespace kv {

using nlohmann::json;

namespace {

// A linear search keeps each area once in first-seen order, while the quantity is always added:
// BAR×2, COZINHA×1, BAR×3 give [BAR, COZINHA] and 6.
void add_area(ComandaItemsSummary& summary, const std::string& area, int64_t quantity) {
  if (std::find(summary.areas.begin(), summary.areas.end(), json(area)) == summary.areas.end())
    summary.areas.push_back(area);
  summary.items_count = saturating_add(summary.items_count, quantity);
}

}  // namespace

std::string item_area(const json& item) {
  return normalize_destination(json_get_string(item, "destination").value_or("BAR"));
}

bool is_cancelled_item(const json& item) {
  // A missing kitchenStatus compares unequal, so that item counts as not cancelled.
  return json_get_string(item, "kitchenStatus") == kitchen_status::kCancelado;
}

ComandaItemsSummary summarize_comanda_items(const std::vector<json>& items) {
  ComandaItemsSummary out;
  for (const auto& item : items) {
    if (is_cancelled_item(item)) continue;
    add_area(out, item_area(item), integer_member(item, "quantity"));
  }
  return out;
}

Result<std::unordered_map<std::string, ComandaItems>> read_comanda_items(sql::Connection& conn,
                                                                        std::string_view order_ids_sql,
                                                                        const std::vector<sql::Param>& params) {
  // The caller's query is spliced in as a subquery, so `params` must match its placeholders;
  // ordering by order_id then created_at gives each comanda's first-appearance area order.
  const std::string sql =
      "SELECT order_id, destination, kitchen_status, quantity, total_cents FROM order_items "
      "WHERE order_id IN (" + std::string(order_ids_sql) + ") ORDER BY order_id, created_at";
  KV_ASSIGN(auto st, conn.prepare(sql));
  std::unordered_map<std::string, ComandaItems> out;
  KV_TRY(st.for_each(params, [&](const sql::Row& row) -> Status {
    auto cols = read_columns<std::string, std::string, std::string, int64_t, int64_t>(row);
    if (!cols) return {};
    auto& [order_id, destination, status, quantity, total] = *cols;
    // Cancelled rows return before out[] is touched, so a comanda with only cancelled items never
    // gets an entry.
    if (status == kitchen_status::kCancelado) return {};
    ComandaItems& items = out[std::move(order_id)];
    const std::string area = normalize_destination(destination);
    auto& sales = items.sales_by_area[area];
    // first is revenue (total_cents), second is quantity.
    sales.first = saturating_add(sales.first, total);
    sales.second = saturating_add(sales.second, quantity);
    add_area(items.summary, area, quantity);
    return {};
  }));
  return out;
}

}  // namespace kv
