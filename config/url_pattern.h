// A URL pattern in the constructor-string form "scheme://host[:port][/path]"
// (optionally "?query" and "#fragment"), kept with its source text.
//
// In every part "*" matches any run of characters, the empty run included.
// When the pattern is compiled, a path that is absent, empty or "/" becomes
// "*" (any path), an absent or empty query or fragment becomes "*", and a
// port equal to the scheme's default is dropped. A page matches when its
// scheme, host, port, path, query and fragment all match: a pattern without
// a port takes only the scheme's default port, a port "*" takes any port
// (the default included). Hosts are compared as names, lower-cased.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/page_url.h"

namespace kv::config {

class UrlPattern {
 public:
  // Nullopt for a text that is not of the form above.
  static std::optional<UrlPattern> compile(std::string_view text);

  bool matches(const PageUrl& page) const;
  bool matches(std::string_view page_url) const;  // an unparsable URL never matches
  const std::string& source() const { return source_; }

 private:
  UrlPattern() = default;
  std::string source_;
  std::string scheme_, host_, port_, path_, query_, fragment_;
};

}  // namespace kv::config
