// Wildcard matching on whole texts: "*" stands for any run of characters,
// the empty run included; every other character stands for itself.
#pragma once

#include <cstddef>
#include <string_view>

namespace kv::config {

// True when `pattern` covers the whole of `text`. Case-sensitive.
bool star_match(std::string_view pattern, std::string_view text);

// The same greedy scan with the element rule given by the caller:
// `element(p, c, len)` tells whether the pattern element starting at
// pattern[p] (never "*") matches the character c, and sets `len` to the
// element's length in the pattern.
template <class ElementMatch>
bool star_match_with(std::string_view pattern, std::string_view text, ElementMatch element) {
  // Greedy scan with one back-tracking point: the last "*" seen.
  size_t p = 0, t = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    size_t len = 0;
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && element(p, text[t], len)) {
      p += len;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace kv::config
