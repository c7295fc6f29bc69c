// Text members of a request body as the catalogue reads them: a JSON string
// trimmed of surrounding Unicode white space.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "store/json_fields.h"
#include "store/unicode_text.h"

namespace kv {

// The member trimmed when it is a JSON string; none otherwise.
inline std::optional<std::string> json_trimmed_string(const nlohmann::json& body, std::string_view name) {
  auto text = json_get_string(body, name);
  if (!text) return std::nullopt;
  return std::string(trim_text(*text));
}

// Whether the body is an object holding the member (whatever its value).
inline bool json_has_member(const nlohmann::json& body, std::string_view name) {
  return body.is_object() && body.contains(name);
}

}  // namespace kv
