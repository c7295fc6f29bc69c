/*
 * Serves a product's picture. It reads the stored image data URL and update stamp in a short read,
 * then parses the data URL, strictly decodes its base64 and answers the bytes under the data URL's
 * media type. Any failure along the way answers a bare 404.
 */
#include "catalogue/product_image_route.h"

#include <sodium.h>

#include "store/dates.h"
#include "store/image_data_url.h"
#include "store/row_readers.h"

namespace kv {

std::optional<std::string> decode_strict_base64(std::string_view text) {
  // Four characters give at most three bytes, so a 12-character text gets a 9-byte buffer, which
  // is cut to the decoded length afterwards.
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // The null ignore set makes any white space a failure.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // A decode that stops before the end of the text, at a stray character for instance, is refused.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(len);
  return out;
}

HttpResponse get_product_image(const ApiState& state, const HttpRequest& request) {
  const std::string& id = request.params.at("id");
  // The lock is held for the read only; decoding runs after it is released.
  std::optional<ProductImageData> stored;
  // An exception from the read answers 404 like every other failure.
  try {
    auto read = state.db.read([&](sql::Connection& conn) { return query_product_image_data(conn, {id}); });
    if (read) stored = std::move(read).value();
  } catch (...) {
    return HttpResponse::empty(404);
  }
  if (!stored || !stored->image_url) return HttpResponse::empty(404);
  auto image = parse_image_data_url(*stored->image_url);
  if (!image) return HttpResponse::empty(404);
  auto bytes = decode_strict_base64(image->base64);
  if (!bytes) return HttpResponse::empty(404);

  auto v = request.query_params.find("v");
  const std::string version = std::to_string(rfc3339_to_epoch_ms(stored->updated_at));
  // Only a v equal to the current stamp earns the year-long immutable header. A stale or absent v
  // gets no-cache, so a changed image is fetched again.
  const bool current = v != request.query_params.end() && v->second == version;
  HttpResponse answer;
  answer.status = 200;
  answer.content_type = image->media_type;
  answer.headers = {{"Cache-Control", current ? "public, max-age=31536000, immutable" : "no-cache"},
                    {"X-Content-Type-Options", "nosniff"}};
  answer.body = std::move(*bytes);
  return answer;
}

}  // namespace kv
