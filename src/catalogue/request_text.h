// Members of a request body as the catalogue reads them: texts trimmed of
// surrounding Unicode white space (json_trimmed_string, store/json_fields.h)
// and members given whatever their value.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "store/json_fields.h"

namespace kv {

// Whether the body is an object holding the member (whatever its value).
inline bool json_has_member(const nlohmann::json& body, std::string_view name) {
  return body.is_object() && body.contains(name);
}

}  // namespace kv
