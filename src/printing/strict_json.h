// Strict reading of JSON text from outside the program (the print runner's
// request and reply): a member given twice in one object is an error, and
// nesting deeper than 128 levels is refused before it is built.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "store/result.h"

namespace kv::printing {

inline constexpr int kMaxJsonDepth = 128;

// The value, or the reader's error text.
Result<nlohmann::json> parse_strict_json(std::string_view text);

}  // namespace kv::printing
