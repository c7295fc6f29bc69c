/*
 * Reads typed fields from nlohmann::json values without throwing: member() finds a named member
 * only in objects, and each getter gives none when it is missing or of the wrong type. Integer
 * fields accept JSON integers, floats or numeric strings; fractions round half away from zero and
 * values past the int64 range are clamped. Strings go through parse_rounded_i64, which works on
 * the decimal digits, so no precision is lost to a double. json_students collects a bounded list
 * of trimmed names.
 */
#include "store/json_fields.h"

#include <cmath>
#include <limits>

#include "store/text_filters.h"
#include "store/unicode_text.h"

namespace kv {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

const nlohmann::json* member(const nlohmann::json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  if (it == value.end()) return nullptr;
  return &*it;
}

// 9223372036854775808.0 is exactly 2^63, so r at or above it cannot fit and gives kMax, while
// -2^63 itself still fits; 2.5 gives 3 and -2.5 gives -3.
std::int64_t round_double(double d) {
  if (std::isnan(d)) return 0;
  double r = std::round(d);  // half away from zero
  if (r >= 9223372036854775808.0) return kMax;
  if (r < -9223372036854775808.0) return kMin;
  return static_cast<std::int64_t>(r);
}

// Only `a` is lower-cased (ASCII only), so `b` must already be lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

// The rounding is done on the decimal digits themselves, so a text such as
// "4503599627370496.5" rounds exactly (a binary double could not hold it).
std::optional<std::int64_t> parse_rounded_i64(std::string_view s) {
  std::size_t pos = 0;
  bool negative = false;
  // One optional sign only; "+-5" and " 12" (leading space) then fail later checks.
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    negative = s[pos] == '-';
    ++pos;
  }
  std::string_view rest = s.substr(pos);
  // "-INF" gives kMin, "Infinity" gives kMax and "NaN" gives 0, matching round_double.
  if (equals_ignoring_case(rest, "inf") || equals_ignoring_case(rest, "infinity"))
    return negative ? kMin : kMax;
  if (equals_ignoring_case(rest, "nan")) return 0;

  // Mantissa: digits, optional point, digits; at least one digit in all.
  std::string digits;
  long long point = 0;  // digits before the decimal point
  std::size_t int_digits = 0, frac_digits = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    digits.push_back(s[pos++]);
    ++int_digits;
  }
  point = static_cast<long long>(int_digits);
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      digits.push_back(s[pos++]);
      ++frac_digits;
    }
  }
  // "", "+" and "." give none, while "5." and ".5" are accepted.
  if (int_digits + frac_digits == 0) return std::nullopt;

  long long exponent = 0;
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    ++pos;
    bool exp_negative = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
      exp_negative = s[pos] == '-';
      ++pos;
    }
    std::size_t exp_start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Saturate: any exponent this large already decides the result.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[pos] - '0');
      ++pos;
    }
    if (pos == exp_start) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  // Any trailing character, whitespace included, rejects the text.
  if (pos != s.size()) return std::nullopt;

  // Strip leading zeros; a zero mantissa is 0 whatever the exponent.
  std::size_t first = digits.find_first_not_of('0');
  // "000" and "-0.0e99" both give 0.
  if (first == std::string::npos) return 0;
  // Example "0.0125e2": digits "00125" and point 1; dropping two zeros gives point -1 and "125",
  // the exponent brings point to 1, so the result is 1 with next digit 2, that is 1.
  point -= static_cast<long long>(first);
  digits.erase(0, first);
  point += exponent;  // digits[0, point) are the integer part

  // Twenty or more integer digits are at least 10^19, beyond kMax; with at most 19 digits, the
  // 128-bit magnitude cannot overflow.
  if (point > 19) return negative ? kMin : kMax;
  // Integer magnitude, then the first dropped digit decides the rounding.
  unsigned __int128 magnitude = 0;
  // Past the stored digits zeros are appended ("12e3" gives 12000); with point at or below 0 the
  // magnitude stays 0.
  for (long long i = 0; i < point; ++i) {
    int d = i < static_cast<long long>(digits.size()) ? digits[i] - '0' : 0;
    magnitude = magnitude * 10 + d;
  }
  int next = 0;
  // Only the first dropped digit is looked at: "2.49" gives 2, "0.5" gives 1, "0.004" (point -2)
  // gives 0; the sign is applied afterwards, so "-2.5" gives -3.
  if (point >= 0 && point < static_cast<long long>(digits.size())) next = digits[point] - '0';
  if (next >= 5) magnitude += 1;

  if (negative) {
    // The limit is 2^63; a magnitude of exactly 2^63 returns kMin, which is -2^63 and so exact.
    const unsigned __int128 limit = static_cast<unsigned __int128>(kMax) + 1;
    if (magnitude >= limit) return kMin;
    return -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > static_cast<unsigned __int128>(kMax)) return kMax;
  return static_cast<std::int64_t>(magnitude);
}

// Booleans, null, arrays and objects give none; unsigned values above kMax are clamped to kMax; an
// unreadable string gives none.
std::optional<std::int64_t> json_get_i64(const nlohmann::json& value, std::string_view name) {
  const nlohmann::json* m = member(value, name);
  if (!m) return std::nullopt;
  switch (m->type()) {
    case nlohmann::json::value_t::number_integer:
      return m->get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned: {
      auto u = m->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(kMax)) return kMax;
      return static_cast<std::int64_t>(u);
    }
    case nlohmann::json::value_t::number_float:
      return round_double(m->get<double>());
    case nlohmann::json::value_t::string:
      return parse_rounded_i64(m->get_ref<const std::string&>());
    default:
      return std::nullopt;
  }
}

std::optional<std::string> json_get_string(const nlohmann::json& value, std::string_view name) {
  const nlohmann::json* m = member(value, name);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// A whitespace-only string becomes an empty string, not none.
std::optional<std::string> json_trimmed_string(const nlohmann::json& value, std::string_view name) {
  auto text = json_get_string(value, name);
  if (!text) return std::nullopt;
  return std::string(trim_text(*text));
}

std::optional<bool> json_get_bool(const nlohmann::json& value, std::string_view name) {
  const nlohmann::json* m = member(value, name);
  if (!m || !m->is_boolean()) return std::nullopt;
  return m->get<bool>();
}

// A missing or non-array "students" gives an empty list; non-string and blank elements are skipped
// without counting, and reading stops once 40 names are kept, each trimmed before take_chars cuts
// it to 80.
std::vector<std::string> json_students(const nlohmann::json& body) {
  constexpr std::size_t kMaxStudents = 40;
  constexpr std::size_t kMaxNameChars = 80;
  std::vector<std::string> names;
  const nlohmann::json* list = member(body, "students");
  if (!list || !list->is_array()) return names;
  for (const auto& element : *list) {
    if (names.size() >= kMaxStudents) break;
    if (!element.is_string()) continue;
    std::string name = take_chars(trim_text(element.get_ref<const std::string&>()), kMaxNameChars);
    if (name.empty()) continue;
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace kv
