/*
 * Recognises product images stored as base64 data URLs. split_image_data_url does the strict
 * split: exact "data:" prefix, first ";base64," marker, and a lower-cased media type from the
 * accepted list. parse_image_data_url copies those parts out, is_base64_image_data_url joins the
 * split with the looser is_image_data_url test and a payload character check, and
 * product_image_url uses only the loose test to swap such images for a versioned API route.
 */
#include "store/image_data_url.h"

#include <algorithm>
#include <array>
#include <utility>

#include "store/dates.h"

namespace kv {

namespace {
constexpr std::string_view kMarker = ";base64,";
constexpr std::array<std::string_view, 5> kAcceptedTypes = {
    "image/png", "image/gif", "image/jpeg", "image/webp", "image/avif"};

// The accepted media type (lower case) and the payload of a data URL, the
// payload left in place.
std::optional<std::pair<std::string, std::string_view>> split_image_data_url(std::string_view text) {
  constexpr std::string_view kPrefix = "data:";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = text.substr(kPrefix.size());
  // The type is everything before the first marker, so "data:image/png;charset=x;base64,..."
  // yields "image/png;charset=x", which no accepted type matches.
  std::size_t marker = rest.find(kMarker);
  if (marker == std::string_view::npos) return std::nullopt;

  std::string type(rest.substr(0, marker));
  for (char& c : type)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view accepted : kAcceptedTypes)
    if (type == accepted) return std::pair{std::move(type), rest.substr(marker + kMarker.size())};
  return std::nullopt;
}

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

}  // namespace

std::optional<ImageDataUrl> parse_image_data_url(std::string_view text) {
  auto parts = split_image_data_url(text);
  if (!parts) return std::nullopt;
  return ImageDataUrl{std::move(parts->first), std::string(parts->second)};
}

bool is_image_data_url(std::string_view text) {
  // Case-sensitive, unlike the split: "data:IMAGE/PNG;base64,x" parses but fails this test.
  return text.size() > 10 && text.starts_with("data:image/") && text.find(kMarker) != std::string_view::npos;
}

bool is_base64_image_data_url(std::string_view text) {
  if (!is_image_data_url(text)) return false;
  auto parts = split_image_data_url(text);
  // An empty payload passes, since all_of over no characters is true.
  return parts && std::all_of(parts->second.begin(), parts->second.end(), is_base64_char);
}

std::optional<std::string> product_image_url(const std::optional<std::string>& stored,
                                             std::string_view product_id,
                                             std::string_view updated_at) {
  if (!stored) return std::nullopt;
  const std::string& s = *stored;
  if (is_image_data_url(s)) {
    // An updated_at that does not read gives "v=0".
    return "/api/products/" + std::string(product_id) +
           "/image?v=" + std::to_string(rfc3339_to_epoch_ms(updated_at));
  }
  return s;
}

}  // namespace kv
