/*
 * Resolves a product's picture. A stored picture wins; otherwise the name is trimmed and
 * lower-cased, then compared with fixed names for the built-in picture.
 */
#include "store/builtin_product_image.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace kv {

namespace {

std::string folded_name(std::string_view name) {
  auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  int32_t start = 0;
  int32_t end = text.length();
  // Trims by code point (char32At, U16_LENGTH, moveIndex32), so a surrogate pair is never split.
  while (start < end) {
    UChar32 c = text.char32At(start);
    if (!u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    start += U16_LENGTH(c);
  }
  while (end > start) {
    int32_t last = text.moveIndex32(end, -1);
    UChar32 c = text.char32At(last);
    if (!u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    end = last;
  }
  icu::UnicodeString trimmed(text, start, end - start);
  // The root locale keeps the lowering free of language-specific rules.
  trimmed.toLower(icu::Locale::getRoot());
  std::string out;
  trimmed.toUTF8String(out);
  return out;
}

}  // namespace

std::optional<std::string> builtin_product_image(const std::optional<std::string>& stored,
                                                 std::string_view name) {
  if (stored) return stored;
  const std::string folded = folded_name(name);
  if (folded == "\xC3\xA1gua de coco natural" || folded == "\xC3\xA1gua de coco" || folded == "coco")
    return std::string(kCoconutWaterImage);
  return std::nullopt;
}

}  // namespace kv
