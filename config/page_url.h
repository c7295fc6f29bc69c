// A page's URL split into the parts that access rules look at.
//
// The scheme and host are lower-cased; a port equal to the scheme's default
// is dropped (so "https://a:443/" and "https://a/" are the same page); an
// empty path of an http-like scheme becomes "/". Hosts are kept as written
// (no address canonicalisation): "localhost" and "127.0.0.1" differ.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv::config {

struct PageUrl {
  std::string scheme;    // without ":"
  bool has_authority = false;
  std::string userinfo;  // text before "@", if any
  std::string host;      // IPv6 addresses keep their brackets
  std::string port;      // decimal digits, empty for the default port
  std::string path;
  std::string query;     // without "?"
  std::string fragment;  // without "#"
};

// Nullopt when the text is not an absolute URL or its port is not a number.
std::optional<PageUrl> parse_page_url(std::string_view url);

// The port a scheme uses when none is written, or empty.
std::string_view default_port(std::string_view scheme);

}  // namespace kv::config
