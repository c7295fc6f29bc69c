/*
 * Groups money received into rows by payment channel and method. Each of the two group functions
 * turns a payment into a BreakdownGroup, one for the cashier and one for the report.
 * MethodBreakdown::add looks the key up in index_, which maps a key to its position in rows_: it
 * either adds to that row or appends a new one. rows() and write() both emit rows through
 * largest_first. sort_by_integer_desc and integer_member read integer members of JSON rows through
 * signed_integer.
 */
#include "backoffice/method_breakdown.h"

#include <algorithm>
#include <optional>

#include "store/labels.h"
#include "store/order_totals.h"
#include "store/vocabularies.h"

namespace kv {

using nlohmann::json;

namespace {

constexpr const char* kMpCheckoutLabel = "Cartão · Mercado Pago";
constexpr const char* kMpPixLabel = "Pix · Mercado Pago (QR)";
constexpr const char* kPixManualLabel = "Pix · Manual";

// Accepts a signed integer, or an unsigned one up to INT64_MAX. Floats, strings, absent members
// and unsigned values such as 2^63 give nullopt. The unsigned check is separate because the JSON
// library also reports unsigned numbers as integers.
std::optional<int64_t> signed_integer(const json& value, const char* member) {
  auto it = value.find(member);
  if (it == value.end()) return std::nullopt;
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<int64_t>();
  if (it->is_number_unsigned()) {
    auto u = it->get<uint64_t>();
    if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
  }
  return std::nullopt;
}

}  // namespace

// The two channel tests come first, so a QR PIX payment lands in PIX_MP and never in PIX_MANUAL.
// The channel kept is whatever payment_channel_of gives.
BreakdownGroup cashier_breakdown_group(std::string_view notes, std::string_view method) {
  const auto channel = payment_channel_of(notes, method).channel;
  if (channel == payment_channel::kMpCheckout)
    return {"MP_CHECKOUT", kMpCheckoutLabel, std::string(method), channel};
  if (channel == payment_channel::kMpPixQr) return {"PIX_MP", kMpPixLabel, std::string(method), channel};
  if (method == "PIX") return {"PIX_MANUAL", kPixManualLabel, std::string(method), channel};
  return {std::string(method), payment_method_label(method), std::string(method), channel};
}

BreakdownGroup report_breakdown_group(std::string_view method, std::string_view channel) {
  if (channel == payment_channel::kMpCheckout)
    return {"MP_CHECKOUT", kMpCheckoutLabel, std::string(method), std::string(payment_channel::kMpCheckout)};
  if (channel == payment_channel::kMpPixQr)
    return {"PIX_MP", kMpPixLabel, std::string(method), std::string(payment_channel::kMpPixQr)};
  const std::string manual(payment_channel::kManual);
  if (method == "PIX" || method == "PIX_ONLINE") return {"PIX_MANUAL", kPixManualLabel, std::string(method), manual};
  std::string label = payment_method_label(method);
  // The key is built from the label, so two methods with the same label share one row. That row
  // keeps the first method's code.
  return {"MANUAL_" + label, label, std::string(method), manual};
}

// Only the first group of a key sets label, method and channel; later groups with that key add
// cents and count. A new row starts with a count of 1.
std::size_t MethodBreakdown::add(BreakdownGroup group, int64_t cents) {
  auto it = index_.find(group.key);
  if (it != index_.end()) {
    add_to_row(it->second, cents);
    return it->second;
  }
  // The position is the size before the push. Rows are never removed, so positions stored in
  // index_ stay valid.
  const std::size_t at = rows_.size();
  index_.emplace(group.key, at);
  rows_.push_back(Row{std::move(group), cents, 1});
  return at;
}

void MethodBreakdown::add_to_row(std::size_t row, int64_t cents) {
  Row& r = rows_[row];
  r.cents = saturating_add(r.cents, cents);
  r.count = saturating_add(r.count, 1);
}

// The pointers point into rows_ and are used at once, before any further add could reallocate it.
std::vector<const MethodBreakdown::Row*> MethodBreakdown::largest_first() const {
  std::vector<const Row*> out;
  out.reserve(rows_.size());
  for (const Row& row : rows_) out.push_back(&row);
  std::stable_sort(out.begin(), out.end(), [](const Row* a, const Row* b) { return a->cents > b->cents; });
  return out;
}

std::vector<json> MethodBreakdown::rows() const {
  std::vector<json> out;
  for (const Row* row : largest_first())
    out.push_back(json{{"key", row->group.key},
                       {"label", row->group.label},
                       {"method", row->group.method},
                       {"channel", row->group.channel},
                       {"cents", row->cents},
                       {"count", row->count}});
  return out;
}

void MethodBreakdown::write(JsonTextWriter& out) const {
  out.begin_array();
  for (const Row* row : largest_first()) {
    out.begin_object();
    out.member("cents", row->cents);
    out.member("channel", row->group.channel);
    out.member("count", row->count);
    out.member("key", row->group.key);
    out.member("label", row->group.label);
    out.member("method", row->group.method);
    out.end_object();
  }
  out.end_array();
}

// If either value is missing, a sorts first only when it has a value and b lacks one. Two missing
// values compare equal and keep their order. Example: values 5, missing, 9 become 9, 5, missing.
void sort_by_integer_desc(std::vector<json>& rows, const char* member) {
  std::stable_sort(rows.begin(), rows.end(), [member](const json& a, const json& b) {
    auto ka = signed_integer(a, member);
    auto kb = signed_integer(b, member);
    if (!ka || !kb) return ka.has_value() && !kb.has_value();
    return *ka > *kb;
  });
}

int64_t integer_member(const json& value, const char* member) {
  // Non-objects give 0 before any member lookup.
  if (!value.is_object()) return 0;
  return signed_integer(value, member).value_or(0);
}

}  // namespace kv
