// The finance report's aggregates: the payment breakdown of its receipts,
// and what the comandas closed in the period sold (by area, top products,
// gross sales with the cost of goods, overall and for the bar and kitchen).
//
// Both gather their rows as they are handed over and write their lists as
// JSON text (report rows run to thousands a month).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "backoffice/method_breakdown.h"
#include "store/json_text_writer.h"

namespace kv {

// MethodBreakdownRows of the report's RECEITA movements (expenses are never
// handed over), fed in movement order; written largest cents first.
class PaymentBreakdown {
 public:
  void add(std::string_view method, std::string_view channel, int64_t cents);
  void write(JsonTextWriter& out) const { rows_.write(out); }

 private:
  MethodBreakdown rows_;
  std::unordered_map<std::string, std::size_t> pair_index_;  // method and channel -> row
  std::string pair_;  // reused lookup key
};

// What the comandas closed in the period sold. Paid bookings without a
// comanda count as one court item each of their price.
class ClosedItemAggregates {
 public:
  ClosedItemAggregates(int64_t paid_booking_cents, int64_t paid_booking_count);

  // One sold line (neither cancelled nor waiting for approval): its sales
  // area (BAR, COZINHA or QUADRA), description, whether it names a product,
  // quantity, total and unit cost.
  void add(std::string_view area, std::string_view description, bool has_product, int64_t quantity,
           int64_t total_cents, std::optional<int64_t> unit_cost_cents);

  // CostSummary of every sold item with a product or a cost.
  void write_gross_sales(JsonTextWriter& out) const;
  // {"BAR": CostSummary, "COZINHA": CostSummary}
  void write_gross_sales_by_area(JsonTextWriter& out) const;
  // Three AreaSalesRows, largest revenue first.
  void write_sales_by_area(JsonTextWriter& out) const;
  // At most 8 TopProductRows, largest revenue first.
  void write_top_products(JsonTextWriter& out) const;

 private:
  struct CostSummary {
    int64_t revenue = 0, cost = 0, unknown_cost = 0, unknown_items = 0;
    void write(JsonTextWriter& out) const;
  };
  struct ProductGroup {
    std::string name, area;
    int64_t qty = 0, revenue = 0;
  };
  struct AreaTotals {
    int64_t revenue = 0, items = 0;
  };
  AreaTotals bar_, kitchen_, court_;
  CostSummary all_, bar_cost_, kitchen_cost_;
  std::vector<ProductGroup> products_;  // first appearance
  std::unordered_map<std::string, std::size_t> product_index_;
  std::string key_;  // reused lookup key
};

}  // namespace kv
