// The authority of a URL ("host[:port]") split into a lower-cased host and
// the port text, shared by page URLs and URL patterns.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv::config {

struct AuthorityParts {
  std::string host;        // lower-cased; IPv6 addresses keep their brackets
  std::string_view port;   // text after the port's ":", as written
  bool bracketed = false;  // host is an "[...]" address
  bool has_colon = false;  // a ":" introduced the port (possibly empty)
};

// Splits `authority` (without userinfo) into host and port text. Nullopt when
// a bracketed host is not closed or is followed by anything but ":port".
std::optional<AuthorityParts> split_authority(std::string_view authority);

// The port text without leading zeros, or nullopt when it is not a decimal
// number up to 65535. An empty text stays empty.
std::optional<std::string_view> canonical_port(std::string_view port);

}  // namespace kv::config
