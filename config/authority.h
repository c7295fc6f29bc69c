// The pieces of a URL that page URLs and URL patterns read alike: the
// authority ("host[:port]") split into a lower-cased host and the port text,
// the query and fragment taken off the end, and ASCII lower-casing.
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

// `text` with ASCII letters lower-cased (schemes and host names).
std::string ascii_lower(std::string_view text);

// What is left of a URL once its fragment and then its query come off the
// end ("#" ends the query, so neither can hold the other's marker before it).
// Absent and empty query or fragment both give an empty text.
struct UrlTail {
  std::string_view rest;
  std::string query;     // without "?"
  std::string fragment;  // without "#"
};
UrlTail split_query_fragment(std::string_view text);

}  // namespace kv::config
