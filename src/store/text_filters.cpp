/*
 * ASCII byte filters and UTF-8 character counters for request text. The ASCII helpers compare
 * single bytes, so any byte of a multi-byte character is neither a digit nor a letter. take_chars
 * and count_chars step with ICU's U8_NEXT, which moves past at least one byte each time, so an
 * invalid byte counts as one character.
 */
#include "store/text_filters.h"

#include <unicode/utf8.h>

namespace kv {

namespace {
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
}  // namespace

std::string take_leading_digits(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_ascii_digit(text[n])) ++n;
  return std::string(text.substr(0, n));
}

std::string take_alphanumeric(std::string_view text, std::size_t n) {
  std::string out;
  for (char c : text) {
    if (out.size() >= n) break;
    if (is_ascii_alnum(c)) out.push_back(c);
  }
  return out;
}

std::string take_chars(std::string_view text, std::size_t n) {
  int32_t pos = 0;
  const auto len = static_cast<int32_t>(text.size());
  for (std::size_t count = 0; count < n && pos < len; ++count) {
    UChar32 c;
    U8_NEXT(text.data(), pos, len, c);
    (void)c;
  }
  return std::string(text.substr(0, static_cast<std::size_t>(pos)));
}

std::size_t count_chars(std::string_view text, std::size_t limit) {
  int32_t pos = 0;
  const auto len = static_cast<int32_t>(text.size());
  std::size_t count = 0;
  // count <= limit lets the count go one past limit, so any result above limit means too long
  // without walking the rest; limit 2 on "abcd" returns 3.
  while (pos < len && count <= limit) {
    UChar32 c;
    U8_NEXT(text.data(), pos, len, c);
    (void)c;
    ++count;
  }
  return count;
}

std::string keep_digits(std::string_view text) {
  std::string out;
  for (char c : text)
    if (is_ascii_digit(c)) out.push_back(c);
  return out;
}

}  // namespace kv
