// Product images kept as data URLs: reading one apart, and the URL under
// which the local API serves it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv {

struct ImageDataUrl {
  std::string media_type;  // lower case: image/png, gif, jpeg, webp or avif
  std::string base64;      // the payload after ";base64,", not decoded
};

// "data:<type>;base64,<payload>" with one of the accepted image types (the
// type in any case, "data:" exactly); anything else gives none.
std::optional<ImageDataUrl> parse_image_data_url(std::string_view text);

// Whether a stored image is an image data URL the local API serves from its
// own route: "data:image/", then ";base64," somewhere after it.
bool is_image_data_url(std::string_view text);

// Whether the text is an image data URL in full: one the local API serves
// (is_image_data_url), of a type parse_image_data_url accepts, whose payload
// holds only base64 characters (A-Z, a-z, 0-9, "+", "/", "="; not decoded).
bool is_base64_image_data_url(std::string_view text);

// URL a product record shows for its stored image: a stored data URL is
// served by "/api/products/{id}/image?v={updated_at in ms}"; any other
// stored text is shown as it is; no stored image gives none.
std::optional<std::string> product_image_url(const std::optional<std::string>& stored,
                                             std::string_view product_id,
                                             std::string_view updated_at);

}  // namespace kv
