// Money received, grouped by how it came in: the MethodBreakdownRow lists of
// the cashier summary and of the finance report.
//
// A row is {key, label, method, channel, cents, count}. The first amount of a
// key creates the row with its label, method and channel; later amounts of
// the key add to cents and count only. Rows come out largest cents first.
//
// The two screens group differently:
// - cashier (a payment's notes and method): Mercado Pago card payments
//   "MP_CHECKOUT", Mercado Pago PIX "PIX_MP", other PIX "PIX_MANUAL", any
//   other method under its own code with its label;
// - report (a movement's method and channel): the same for Mercado Pago,
//   PIX and PIX_ONLINE together as "PIX_MANUAL", any other method under
//   "MANUAL_" plus its label, with channel MANUAL.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/json_text_writer.h"

namespace kv {

struct BreakdownGroup {
  std::string key;
  std::string label;
  std::string method;
  std::string channel;
};

BreakdownGroup cashier_breakdown_group(std::string_view notes, std::string_view method);
BreakdownGroup report_breakdown_group(std::string_view method, std::string_view channel);

class MethodBreakdown {
 public:
  // Adds the amount to the group's row; returns the row's position, for
  // add_to_row().
  std::size_t add(BreakdownGroup group, int64_t cents);
  // Adds the amount to the row at that position, as add() with its group does.
  void add_to_row(std::size_t row, int64_t cents);

  // The rows, largest cents first.
  std::vector<nlohmann::json> rows() const;
  void write(JsonTextWriter& out) const;

 private:
  struct Row {
    BreakdownGroup group;
    int64_t cents = 0, count = 0;
  };
  // The rows in answer order (equal cents keep their first appearance).
  std::vector<const Row*> largest_first() const;

  std::vector<Row> rows_;  // first appearance
  std::map<std::string, std::size_t, std::less<>> index_;
};

// Stable sort, larger values of the integer member first; rows whose member
// is missing or not a signed 64-bit integer go last, in their order.
void sort_by_integer_desc(std::vector<nlohmann::json>& rows, const char* member);

// The member as a signed 64-bit integer, or 0 when it is anything else.
int64_t integer_member(const nlohmann::json& value, const char* member);

}  // namespace kv
