// The built-in product picture: products without a stored image whose name
// is coconut water show the front end's coconut-water picture.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv {

inline constexpr const char* kCoconutWaterImage = "/images/products/agua-de-coco.webp";

// A stored image is returned unchanged. Without one, the name is trimmed of
// surrounding Unicode white space and lower-cased (full Unicode mapping);
// exactly "água de coco natural", "água de coco" or "coco" gives the
// coconut-water picture, any other name none. Never fails.
std::optional<std::string> builtin_product_image(const std::optional<std::string>& stored,
                                                 std::string_view name);

}  // namespace kv
