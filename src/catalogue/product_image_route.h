// The product image route: serves a product's stored image data URL as the
// picture's bytes, cacheable for a year when asked with the product's current
// version (its updated_at in Unix milliseconds), else marked "no-cache".
// Every failure is a bare 404.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/server/api_state.h"
#include "shell/server/http_types.h"

namespace kv {

// Standard base64 with canonical padding; no white space. None otherwise.
std::optional<std::string> decode_strict_base64(std::string_view text);

HttpResponse get_product_image(const ApiState& state, const HttpRequest& request);

}  // namespace kv
