/*
 * Recognises UUID text by its length first: 32 characters must all be hexadecimal, 38 need braces
 * around the hyphenated form, 45 need the urn:uuid: prefix, and any other length is checked as the
 * bare hyphenated form.
 */
#include "orders/uuid_text.h"

#include <string>

namespace kv {

namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool all_hex(std::string_view text) {
  for (char c : text)
    if (!is_hex(c)) return false;
  return true;
}

bool is_hyphenated(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    // Hyphens at 8, 13, 18 and 23 split the 36 characters into groups of 8-4-4-4-12.
    if (hyphen_place ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

}  // namespace

bool is_uuid_text(std::string_view text) {
  if (text.size() == 32) return all_hex(text);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') return is_hyphenated(text.substr(1, 36));
  constexpr std::string_view kUrnPrefix = "urn:uuid:";
  // The prefix is compared after lowercasing, so "URN:UUID:" also matches.
  if (text.size() == kUrnPrefix.size() + 36 && lower_ascii(text.substr(0, kUrnPrefix.size())) == kUrnPrefix)
    return is_hyphenated(text.substr(kUrnPrefix.size()));
  return is_hyphenated(text);
}

}  // namespace kv
