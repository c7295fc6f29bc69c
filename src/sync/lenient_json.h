// Lenient readers of the remote service's JSON.
//
// A member that is missing, null or of another type never fails a sync
// step: it takes the default of its kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kv {

// The member when it is a JSON string, else the empty text.
std::string json_get_string_or_empty(const nlohmann::json& object, std::string_view name);
// The member when it is a JSON string, else none.
std::optional<std::string> json_get_text(const nlohmann::json& object, std::string_view name);
// The member when it is a JSON integer fitting a signed 64-bit integer, else 0.
std::int64_t json_get_i64_or_zero(const nlohmann::json& object, std::string_view name);
// As json_get_i64_or_zero, but none instead of 0.
std::optional<std::int64_t> json_get_exact_i64(const nlohmann::json& object, std::string_view name);
// The value itself when it is a JSON integer fitting a signed 64-bit integer.
std::optional<std::int64_t> json_exact_i64(const nlohmann::json& value);
// True only for a member that is JSON true.
bool json_get_flag(const nlohmann::json& object, std::string_view name);

}  // namespace kv
