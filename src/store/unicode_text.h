// Unicode-aware validation, trimming, case mapping and case-blind comparison
// of UTF-8 text.
//
// Valid means well-formed UTF-8: no overlong form, no surrogate, no code
// point above U+10FFFF. Trimming removes characters with the Unicode White_Space property; case
// mapping is the locale-independent full mapping (so "ß" upper-cases to
// "SS"). Invalid UTF-8 sequences become U+FFFD in case-mapped results.
// Comparison ignoring case uses full case folding ("Straße" and "STRASSE"
// are equal); a text that is not valid UTF-8 equals only itself.
#pragma once

#include <string>
#include <string_view>

namespace kv {

bool valid_utf8(std::string_view text);
std::string_view trim_text(std::string_view text);
std::string upper_text(std::string_view text);
std::string lower_text(std::string_view text);
bool equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace kv
