// Unicode-aware trimming and case mapping of UTF-8 text.
//
// Trimming removes characters with the Unicode White_Space property; case
// mapping is the locale-independent full mapping (so "ß" upper-cases to
// "SS"). Invalid UTF-8 sequences become U+FFFD in case-mapped results.
#pragma once

#include <string>
#include <string_view>

namespace kv {

std::string_view trim_text(std::string_view text);
std::string upper_text(std::string_view text);
std::string lower_text(std::string_view text);

}  // namespace kv
