// Wildcard matching on whole texts: "*" stands for any run of characters,
// the empty run included; every other character stands for itself.
#pragma once

#include <string_view>

namespace kv::config {

// True when `pattern` covers the whole of `text`. Case-sensitive.
bool star_match(std::string_view pattern, std::string_view text);

}  // namespace kv::config
