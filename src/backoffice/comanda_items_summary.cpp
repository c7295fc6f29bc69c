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
  const std::string sql =
      "SELECT order_id, destination, kitchen_status, quantity, total_cents FROM order_items "
      "WHERE order_id IN (" + std::string(order_ids_sql) + ") ORDER BY order_id, created_at";
  KV_ASSIGN(auto st, conn.prepare(sql));
  // The areas as they come, at most the three of them, turned into the
  // summary's list at the end.
  struct Gathered {
    std::vector<std::string> areas;
    int64_t items_count = 0;
    std::map<std::string, std::pair<int64_t, int64_t>> sales_by_area;
  };
  std::unordered_map<std::string, Gathered> gathered;
  KV_TRY(st.for_each(params, [&](const sql::Row& row) -> Status {
    auto cols = read_columns<std::string, std::string, std::string, int64_t, int64_t>(row);
    if (!cols) return {};
    auto& [order_id, destination, status, quantity, total] = *cols;
    if (status == kitchen_status::kCancelado) return {};
    Gathered& items = gathered[std::move(order_id)];
    std::string area = normalize_destination(destination);
    items.items_count = saturating_add(items.items_count, quantity);
    auto& sales = items.sales_by_area[area];
    sales.first = saturating_add(sales.first, total);
    sales.second = saturating_add(sales.second, quantity);
    if (std::find(items.areas.begin(), items.areas.end(), area) == items.areas.end())
      items.areas.push_back(std::move(area));
    return {};
  }));
  std::unordered_map<std::string, ComandaItems> out;
  out.reserve(gathered.size());
  for (auto& [order_id, items] : gathered) {
    ComandaItems& comanda = out[order_id];
    for (auto& area : items.areas) comanda.summary.areas.push_back(std::move(area));
    comanda.summary.items_count = items.items_count;
    comanda.sales_by_area = std::move(items.sales_by_area);
  }
  return out;
}

}  // namespace kv
