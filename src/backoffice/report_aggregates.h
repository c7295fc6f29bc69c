// The finance report's aggregates: the payment breakdown of its receipts,
// and what the comandas closed in the period sold (by area, top products,
// gross sales with the cost of goods, overall and for the bar and kitchen).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backoffice/report_period.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

// MethodBreakdownRows of the RECEITA movements (expenses never count),
// largest cents first.
std::vector<nlohmann::json> build_payment_breakdown(const std::vector<nlohmann::json>& movements);

struct ClosedItemAggregates {
  nlohmann::json sales_by_area;       // three AreaSalesRows, largest revenue first
  nlohmann::json top_products;        // at most 8 TopProductRows, largest revenue first
  nlohmann::json gross_sales;         // CostSummary of every sold item with a product or a cost
  nlohmann::json gross_sales_by_area; // {"BAR": CostSummary, "COZINHA": CostSummary}
};

// Paid bookings without a comanda count as one court item each of their price.
Result<ClosedItemAggregates> aggregate_closed_items(sql::Connection& conn, const std::string& arena_id,
                                                    const ReportPeriod& period, int64_t paid_booking_cents,
                                                    int64_t paid_booking_count);

}  // namespace kv
