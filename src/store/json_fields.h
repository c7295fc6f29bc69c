// Typed members of a request's JSON body. Each reader gives none unless the
// body is an object holding the member in an accepted form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kv {

// Integers as they are (unsigned above the signed range saturate); floats
// and decimal strings (optional sign and exponent, inf/infinity/nan in any
// case, no hexadecimal, no spaces) rounded half away from zero, NaN as 0,
// out-of-range values clamped to the nearest bound. Other types give none.
std::optional<std::int64_t> json_get_i64(const nlohmann::json& value, std::string_view name);

// The member when it is a JSON string (numbers are not converted).
std::optional<std::string> json_get_string(const nlohmann::json& value, std::string_view name);

// The member trimmed of surrounding Unicode white space when it is a JSON
// string; none otherwise.
std::optional<std::string> json_trimmed_string(const nlohmann::json& value, std::string_view name);

// The member when it is a JSON boolean (0, 1, "true" are not converted).
std::optional<bool> json_get_bool(const nlohmann::json& value, std::string_view name);

// Reads a decimal number text and rounds it as json_get_i64 does; none when
// the text is not a number.
std::optional<std::int64_t> parse_rounded_i64(std::string_view text);

// Names of a booking's "students" array: strings only, trimmed, cut to 80
// characters, empty ones skipped, at most 40.
std::vector<std::string> json_students(const nlohmann::json& body);

}  // namespace kv
