// An optional text as a JSON value: the text, or null.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kv {

inline nlohmann::json json_text_or_null(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace kv
