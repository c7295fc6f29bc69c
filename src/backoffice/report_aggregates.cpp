/*
 * Gathers the finance report's totals as rows arrive and writes them as JSON. PaymentBreakdown
 * merges rows with the same method and channel into one MethodBreakdown row through an index map.
 * ClosedItemAggregates adds each sold line to its area's totals and to a product group keyed by
 * area and description. When the line has a product or a cost, it also adds the line to the
 * overall cost summary and to the bar or kitchen one. Sums saturate instead of overflowing. The
 * writers sort pointers, so stored order (first appearance) never changes.
 */
#include "backoffice/report_aggregates.h"

#include <algorithm>
#include <limits>

#include "store/labels.h"
#include "store/order_totals.h"
#include "store/vocabularies.h"

namespace kv {

namespace {

constexpr std::size_t kTopProductsLimit = 8;

// Multiplies without overflowing: a product past the 64-bit range stays at the bound.
int64_t saturating_mul(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_mul_overflow(a, b, &out))
    return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return out;
}

// Positions of `rows`, larger `key` first; equal keys keep their order.
template <class Row, class Key>
std::vector<const Row*> largest_first(const std::vector<Row>& rows, Key key) {
  std::vector<const Row*> out;
  out.reserve(rows.size());
  for (const Row& row : rows) out.push_back(&row);
  // The comparison uses > with stable_sort, so ties keep input order. The pointers point into
  // `rows`, which must outlive the result.
  std::stable_sort(out.begin(), out.end(), [&](const Row* a, const Row* b) { return key(*a) > key(*b); });
  return out;
}

}  // namespace

void PaymentBreakdown::add(std::string_view method, std::string_view channel, int64_t cents) {
  // A method and channel seen before land in the same row again.
  pair_ = std::to_string(method.size());
  pair_ += ':';
  pair_ += method;
  pair_ += channel;
  auto seen = pair_index_.find(pair_);
  if (seen != pair_index_.end()) {
    rows_.add_to_row(seen->second, cents);
    return;
  }
  // The row position returned by rows_.add is remembered, so later adds of this pair go to
  // add_to_row.
  pair_index_.emplace(pair_, rows_.add(report_breakdown_group(method, channel), cents));
}

ClosedItemAggregates::ClosedItemAggregates(int64_t paid_booking_cents, int64_t paid_booking_count)
    : court_{paid_booking_cents, paid_booking_count} {}

void ClosedItemAggregates::add(std::string_view area, std::string_view description, bool has_product,
                               int64_t quantity, int64_t total_cents, std::optional<int64_t> unit_cost_cents) {
  const bool is_bar = area == area::kBar, is_kitchen = area == area::kCozinha;
  // Any area other than BAR or COZINHA is counted as court, the same totals the paid bookings
  // started.
  AreaTotals& totals = is_bar ? bar_ : is_kitchen ? kitchen_ : court_;
  totals.revenue = saturating_add(totals.revenue, total_cents);
  totals.items = saturating_add(totals.items, quantity);

  key_.assign(area);
  key_ += "::";
  key_ += description;
  auto found = product_index_.find(key_);
  if (found == product_index_.end()) {
    product_index_.emplace(key_, products_.size());
    products_.push_back(ProductGroup{std::string(description), std::string(area), quantity, total_cents});
  } else {
    ProductGroup& group = products_[found->second];
    group.qty = saturating_add(group.qty, quantity);
    group.revenue = saturating_add(group.revenue, total_cents);
  }

  // A line with neither a product nor a known cost still counts in area and product totals but
  // stays out of gross sales.
  if (!has_product && !unit_cost_cents) return;
  // Court lines feed only the overall summary.
  CostSummary* area_summary = is_bar ? &bar_cost_ : is_kitchen ? &kitchen_cost_ : nullptr;
  for (CostSummary* s : {&all_, area_summary}) {
    if (!s) continue;
    if (unit_cost_cents) {
      s->revenue = saturating_add(s->revenue, total_cents);
      // Cost is quantity times unit cost: 3 items at 450 cents add 1350 cents.
      s->cost = saturating_add(s->cost, saturating_mul(quantity, *unit_cost_cents));
    } else {
      // A product without a cost adds its total to unknown_cost, not to revenue, so the margin is
      // computed only over costed items.
      s->unknown_cost = saturating_add(s->unknown_cost, total_cents);
      s->unknown_items = saturating_add(s->unknown_items, quantity);
    }
  }
}

void ClosedItemAggregates::CostSummary::write(JsonTextWriter& out) const {
  out.begin_object();
  out.member("costCents", cost);
  out.member("revenueCents", revenue);
  out.member("unknownCostCents", unknown_cost);
  out.member("unknownCostItems", unknown_items);
  out.end_object();
}

void ClosedItemAggregates::write_gross_sales(JsonTextWriter& out) const { all_.write(out); }

void ClosedItemAggregates::write_gross_sales_by_area(JsonTextWriter& out) const {
  out.begin_object();
  out.key(area::kBar);
  bar_cost_.write(out);
  out.key(area::kCozinha);
  kitchen_cost_.write(out);
  out.end_object();
}

void ClosedItemAggregates::write_sales_by_area(JsonTextWriter& out) const {
  struct AreaRow {
    std::string_view area;
    AreaTotals totals;
  };
  // Court starts from the constructor's paid bookings, so it can lead even with no court items
  // sold.
  const std::vector<AreaRow> rows{{area::kBar, bar_}, {area::kCozinha, kitchen_}, {area::kQuadra, court_}};
  out.begin_array();
  for (const AreaRow* row : largest_first(rows, [](const AreaRow& r) { return r.totals.revenue; })) {
    out.begin_object();
    out.member("area", row->area);
    out.member("itemsCount", row->totals.items);
    out.member("label", area_label(row->area));
    out.member("revenueCents", row->totals.revenue);
    out.end_object();
  }
  out.end_array();
}

void ClosedItemAggregates::write_top_products(JsonTextWriter& out) const {
  auto ordered = largest_first(products_, [](const ProductGroup& g) { return g.revenue; });
  // Only the 8 largest-revenue groups are written; ties keep first appearance.
  if (ordered.size() > kTopProductsLimit) ordered.resize(kTopProductsLimit);
  out.begin_array();
  for (const ProductGroup* group : ordered) {
    out.begin_object();
    out.member("area", group->area);
    out.member("name", group->name);
    out.member("qty", group->qty);
    out.member("revenueCents", group->revenue);
    out.end_object();
  }
  out.end_array();
}

}  // namespace kv
