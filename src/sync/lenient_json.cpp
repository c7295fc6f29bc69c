/*
 * Reads members of parsed JSON without throwing on a type mismatch. Every member getter first
 * resolves the name through member, which gives null for a non-object or an absent name, then
 * checks the JSON type before converting. A wrong or missing value therefore ends as none, empty
 * text, zero or false, never as an exception.
 */
#include "sync/lenient_json.h"

#include <limits>

namespace kv {

namespace {
const nlohmann::json* member(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}
}  // namespace

std::string json_get_string_or_empty(const nlohmann::json& object, std::string_view name) {
  auto v = json_get_text(object, name);
  return v ? std::move(*v) : std::string();
}

std::optional<std::string> json_get_text(const nlohmann::json& object, std::string_view name) {
  const auto* m = member(object, name);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::optional<std::int64_t> json_exact_i64(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    // Unsigned values above the signed maximum, such as 9223372036854775808, give none instead of
    // wrapping to a negative number.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  // A float such as 3.0 counts as neither integer kind in nlohmann's types, so it gives none.
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::int64_t json_get_i64_or_zero(const nlohmann::json& object, std::string_view name) {
  return json_get_exact_i64(object, name).value_or(0);
}

std::optional<std::int64_t> json_get_exact_i64(const nlohmann::json& object, std::string_view name) {
  const auto* m = member(object, name);
  if (!m) return std::nullopt;
  return json_exact_i64(*m);
}

bool json_get_flag(const nlohmann::json& object, std::string_view name) {
  const auto* m = member(object, name);
  return m && m->is_boolean() && m->get<bool>();
}

}  // namespace kv
