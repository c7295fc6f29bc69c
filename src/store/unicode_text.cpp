/*
 * Unicode helpers built on ICU. Validation and trimming walk the UTF-8 bytes with U8_NEXT, which
 * yields a negative code point for an ill-formed sequence. Case mapping and folding convert to an
 * ICU UnicodeString with the root locale and back. equal_ignoring_case checks valid_utf8 before
 * folding, because the conversion would turn invalid sequences into U+FFFD and make different
 * invalid texts compare equal.
 */
#include "store/unicode_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace kv {

namespace {

bool is_space_at(std::string_view s, std::size_t pos, std::size_t& next) {
  int32_t i = static_cast<int32_t>(pos);
  UChar32 c;
  U8_NEXT(s.data(), i, static_cast<int32_t>(s.size()), c);
  next = static_cast<std::size_t>(i);
  // c >= 0 rejects the negative value given for an ill-formed sequence, so such a byte is never
  // trimmed, while next still moves past it.
  return c >= 0 && u_isUWhiteSpace(c);
}

icu::UnicodeString folded(std::string_view text) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.foldCase(U_FOLD_CASE_DEFAULT);
  return u;
}

}  // namespace

bool valid_utf8(std::string_view s) {
  int32_t i = 0;
  const auto length = static_cast<int32_t>(s.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(s.data(), i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string_view trim_text(std::string_view s) {
  // Leading white space.
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next;
    if (!is_space_at(s, begin, next)) break;
    begin = next;
  }
  // Trailing white space: walk the characters once, remembering where the
  // last non-space character ended.
  std::size_t end = begin;
  // The scan starts at begin, so an all-space text leaves end == begin and yields an empty view.
  // For " a b ", begin is 1 and end stops at 4 after 'b', giving "a b".
  std::size_t pos = begin;
  while (pos < s.size()) {
    std::size_t next;
    bool space = is_space_at(s, pos, next);
    if (!space) end = next;
    pos = next;
  }
  return s.substr(begin, end - begin);
}

std::string upper_text(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string lower_text(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  // Byte-equal texts match before validation, which is how a text that is not valid UTF-8 still
  // equals itself.
  if (a == b) return true;
  if (!valid_utf8(a) || !valid_utf8(b)) return false;
  return folded(a) == folded(b);
}

}  // namespace kv
