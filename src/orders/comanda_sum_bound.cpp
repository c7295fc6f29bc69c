#include "orders/comanda_sum_bound.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <optional>

#include "catalogue/amount_limits.h"

namespace kv {

namespace {

// Whether the comanda's live lines cannot bring the sum with `change` past
// the amount bound whatever they hold: there are no more of them than the
// span of the comanda's line rowids, and none is larger than its largest
// live total. Four index lookups, where the sum itself walks every line.
Result<bool> comanda_sum_surely_in_range(sql::Connection& conn, const std::string& order_id, int64_t change) {
  using Bounds = std::array<std::optional<int64_t>, 4>;
  KV_ASSIGN(Bounds bounds,
            conn.query_row<Bounds>(
                "SELECT (SELECT min(rowid) FROM order_items WHERE order_id = ?1), "
                "(SELECT max(rowid) FROM order_items WHERE order_id = ?1), "
                "(SELECT min(total_cents) FROM order_items WHERE order_id = ?1 AND kitchen_status != 'CANCELADO' "
                "AND typeof(total_cents) = 'integer'), "
                "(SELECT max(total_cents) FROM order_items WHERE order_id = ?1 AND kitchen_status != 'CANCELADO' "
                "AND typeof(total_cents) = 'integer')",
                {order_id}, [](const sql::Row& row) -> Result<Bounds> {
                  Bounds out;
                  for (int i = 0; i < 4; ++i) {
                    KV_ASSIGN(out[i], row.get<std::optional<int64_t>>(i));
                  }
                  return out;
                }));
  const auto& [first_line, last_line, smallest, largest] = bounds;
  if (!first_line || !last_line || !smallest || !largest) return true;  // no live line counts
  int64_t span = 0, lines_most = 0;
  if (__builtin_sub_overflow(*last_line, *first_line, &span) || __builtin_add_overflow(span, 1, &lines_most))
    return false;
  if (*smallest == std::numeric_limits<int64_t>::min() || change == std::numeric_limits<int64_t>::min())
    return false;
  const int64_t each_most = std::max(std::abs(*smallest), std::abs(*largest));
  int64_t all_most = 0, with_change = 0;
  if (__builtin_mul_overflow(lines_most, each_most, &all_most) ||
      __builtin_add_overflow(all_most, std::abs(change), &with_change))
    return false;
  return with_change <= kMaxAmount;
}

}  // namespace

// The exact sum is read only when the lines could come near the bound; a sum
// past 64 bits, which SQLite refuses with "integer overflow", is past the
// bound too.
Status check_comanda_sum_change(sql::Connection& conn, const std::string& order_id, int64_t change) {
  KV_ASSIGN(bool surely_in_range, comanda_sum_surely_in_range(conn, order_id, change));
  if (surely_in_range) return {};
  auto live = conn.query_row<std::optional<int64_t>>(
      "SELECT SUM(total_cents) FROM order_items "
      "WHERE order_id = ?1 AND kitchen_status != 'CANCELADO' AND typeof(total_cents) = 'integer'",
      {order_id}, [](const sql::Row& row) { return row.get<std::optional<int64_t>>(0); });
  if (!live) {
    if (live.error().message == "integer overflow") return Error(kAmountOutOfRangeText);
    return std::move(live).error();
  }
  KV_TRY(add_amounts(change, live->value_or(0)));
  return {};
}

Status check_comanda_sum_without_line(sql::Connection& conn, const std::string& order_id,
                                      const std::string& item_id) {
  KV_ASSIGN(std::optional<int64_t> total,
            conn.query_row<std::optional<int64_t>>(
                "SELECT CASE WHEN typeof(total_cents) = 'integer' THEN total_cents END FROM order_items WHERE id = ?1",
                {item_id}, [](const sql::Row& row) { return row.get<std::optional<int64_t>>(0); }));
  if (!total || *total == 0) return {};
  if (*total == std::numeric_limits<int64_t>::min()) return Error(kAmountOutOfRangeText);
  return check_comanda_sum_change(conn, order_id, -*total);
}

}  // namespace kv
