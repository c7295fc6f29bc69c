/*
 * Binds star_match_with to a one-character literal rule, so "*" is the only special character.
 */
#include "config/wildcard.h"

namespace kv::config {

bool star_match(std::string_view pattern, std::string_view text) {
  return star_match_with(pattern, text, [&](size_t p, char c, size_t& len) {
    len = 1;
    return pattern[p] == c;
  });
}

}  // namespace kv::config
