#include "config/label_pattern.h"

#include "config/wildcard.h"

namespace kv::config {
namespace {

// Length of the bracket expression starting at pattern[i] == '[', or 0 when
// it is not closed.
size_t bracket_length(std::string_view pattern, size_t i) {
  size_t j = i + 1;
  if (j < pattern.size() && pattern[j] == '!') ++j;
  if (j < pattern.size() && pattern[j] == ']') ++j;  // a leading "]" is literal
  while (j < pattern.size() && pattern[j] != ']') ++j;
  return j < pattern.size() ? j - i + 1 : 0;
}

bool in_bracket(std::string_view expr, char c) {
  // expr is the text between "[" and "]".
  bool negate = !expr.empty() && expr[0] == '!';
  if (negate) expr.remove_prefix(1);
  bool found = false;
  for (size_t k = 0; k < expr.size(); ++k) {
    if (k + 2 < expr.size() && expr[k + 1] == '-') {
      if (static_cast<unsigned char>(c) >= static_cast<unsigned char>(expr[k]) &&
          static_cast<unsigned char>(c) <= static_cast<unsigned char>(expr[k + 2]))
        found = true;
      k += 2;
    } else if (expr[k] == c) {
      found = true;
    }
  }
  return found != negate;
}

// Matches one pattern element at pattern[p] against c; sets `len` to the
// element's length in the pattern.
bool element_matches(std::string_view pattern, size_t p, char c, size_t& len) {
  char e = pattern[p];
  if (e == '?') {
    len = 1;
    return true;
  }
  if (e == '[') {
    len = bracket_length(pattern, p);
    return in_bracket(pattern.substr(p + 1, len - 2), c);
  }
  if (e == '\\') {
    len = 2;
    return pattern[p + 1] == c;
  }
  len = 1;
  return e == c;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  return star_match_with(pattern, text, [&](size_t p, char c, size_t& len) {
    return element_matches(pattern, p, c, len);
  });
}

}  // namespace

std::optional<LabelPattern> LabelPattern::compile(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      if (i + 1 == text.size()) return std::nullopt;
      ++i;
    } else if (text[i] == '[') {
      size_t len = bracket_length(text, i);
      if (len == 0) return std::nullopt;
      i += len - 1;
    }
  }
  return LabelPattern(std::string(text));
}

bool LabelPattern::matches(std::string_view label) const { return glob_match(source_, label); }

}  // namespace kv::config
