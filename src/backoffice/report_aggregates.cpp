#include "backoffice/report_aggregates.h"

#include <limits>
#include <map>
#include <optional>
#include <unordered_map>

#include "backoffice/method_breakdown.h"
#include "store/json_fields.h"
#include "store/labels.h"
#include "store/order_totals.h"
#include "store/row_reader.h"
#include "store/vocabularies.h"

namespace kv {

using nlohmann::json;

namespace {

constexpr std::string_view kClosedItemsSql =
    "SELECT i.description, i.destination, i.product_id, i.quantity, i.total_cents, i.unit_cost_cents "
    "FROM order_items i JOIN orders o ON o.id = i.order_id WHERE o.arena_id = ?1 AND o.status = 'FECHADA' "
    "AND o.closed_at >= ?2 AND o.closed_at < ?3 "
    "AND i.kitchen_status NOT IN ('CANCELADO', 'AGUARDANDO_APROVACAO')";

constexpr std::size_t kTopProductsLimit = 8;

// Multiplies without overflowing: a product past the 64-bit range stays at the bound.
int64_t saturating_mul(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_mul_overflow(a, b, &out))
    return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return out;
}

struct CostSummary {
  int64_t revenue = 0, cost = 0, unknown_cost = 0, unknown_items = 0;
  json to_json() const {
    return json{{"revenueCents", revenue},
                {"costCents", cost},
                {"unknownCostCents", unknown_cost},
                {"unknownCostItems", unknown_items}};
  }
};

struct ProductGroup {
  std::string name, area;
  int64_t qty = 0, revenue = 0;
};

}  // namespace

std::vector<json> build_payment_breakdown(const std::vector<json>& movements) {
  MethodBreakdown breakdown;
  for (const auto& m : movements) {
    if (json_get_string(m, "kind") != "RECEITA") continue;
    const std::string method = json_get_string(m, "method").value_or("OUTRO");
    const std::string channel = json_get_string(m, "paymentChannel").value_or("MANUAL");
    breakdown.add(report_breakdown_group(method, channel), integer_member(m, "amountCents"));
  }
  return breakdown.rows();
}

Result<ClosedItemAggregates> aggregate_closed_items(sql::Connection& conn, const std::string& arena_id,
                                                    const ReportPeriod& period, int64_t paid_booking_cents,
                                                    int64_t paid_booking_count) {
  std::map<std::string, std::pair<int64_t, int64_t>> areas{
      {"BAR", {0, 0}}, {"COZINHA", {0, 0}}, {"QUADRA", {paid_booking_cents, paid_booking_count}}};
  CostSummary all, bar, kitchen;
  std::unordered_map<std::string, ProductGroup> products;
  std::vector<std::string> product_order;  // first appearance, for a stable outcome

  KV_ASSIGN(auto st, conn.prepare(kClosedItemsSql));
  KV_TRY(st.for_each({arena_id, period.start_utc, period.end_utc}, [&](const sql::Row& row) -> Status {
    auto cols = read_columns<std::string, std::string, std::optional<std::string>, int64_t, int64_t,
                             std::optional<int64_t>>(row);
    if (!cols) return {};  // a row of unexpected types is left out
    const auto& [description, destination, product_id, quantity, total, unit_cost] = *cols;
    const std::string area = normalize_destination(destination);
    auto& totals = areas[area];
    totals.first = saturating_add(totals.first, total);
    totals.second = saturating_add(totals.second, quantity);

    const std::string key = area + "::" + description;
    auto [it, inserted] = products.try_emplace(key, ProductGroup{description, area, 0, 0});
    if (inserted) product_order.push_back(key);
    it->second.qty = saturating_add(it->second.qty, quantity);
    it->second.revenue = saturating_add(it->second.revenue, total);

    if (!product_id && !unit_cost) return {};
    CostSummary* area_summary = area == "BAR" ? &bar : area == "COZINHA" ? &kitchen : nullptr;
    for (CostSummary* s : {&all, area_summary}) {
      if (!s) continue;
      if (unit_cost) {
        s->revenue = saturating_add(s->revenue, total);
        s->cost = saturating_add(s->cost, saturating_mul(quantity, *unit_cost));
      } else {
        s->unknown_cost = saturating_add(s->unknown_cost, total);
        s->unknown_items = saturating_add(s->unknown_items, quantity);
      }
    }
    return {};
  }));

  std::vector<json> sales;
  for (const char* area : {"BAR", "COZINHA", "QUADRA"}) {
    const auto& [revenue, count] = areas[area];
    sales.push_back(
        json{{"area", area}, {"label", area_label(area)}, {"revenueCents", revenue}, {"itemsCount", count}});
  }
  sort_by_integer_desc(sales, "revenueCents");

  std::vector<json> top;
  for (const auto& key : product_order) {
    const auto& g = products.at(key);
    top.push_back(json{{"name", g.name}, {"area", g.area}, {"qty", g.qty}, {"revenueCents", g.revenue}});
  }
  sort_by_integer_desc(top, "revenueCents");
  if (top.size() > kTopProductsLimit) top.resize(kTopProductsLimit);

  ClosedItemAggregates out;
  out.sales_by_area = std::move(sales);
  out.top_products = std::move(top);
  out.gross_sales = all.to_json();
  out.gross_sales_by_area = json{{"BAR", bar.to_json()}, {"COZINHA", kitchen.to_json()}};
  return out;
}

}  // namespace kv
