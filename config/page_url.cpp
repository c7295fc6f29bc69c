#include "config/page_url.h"

#include <cctype>
#include <utility>

#include "config/authority.h"

namespace kv::config {
namespace {

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

}  // namespace

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return {};
}

std::optional<PageUrl> parse_page_url(std::string_view url) {
  PageUrl out;
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return std::nullopt;
  }
  out.scheme = ascii_lower(scheme);
  std::string_view rest = url.substr(colon + 1);

  // Fragment and query come off the end first.
  UrlTail tail = split_query_fragment(rest);
  rest = tail.rest;
  out.query = std::move(tail.query);
  out.fragment = std::move(tail.fragment);

  // Pages report canonical URLs. A backslash, a space or a control character
  // before the query, or an http-like URL without "//", is read differently
  // by different parsers, so such a text is not taken as any page at all.
  for (char c : rest) {
    if (c == '\\' || static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  }
  if (is_special(out.scheme) && rest.substr(0, 2) != "//") return std::nullopt;

  if (rest.substr(0, 2) == "//") {
    out.has_authority = true;
    rest.remove_prefix(2);
    size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    out.path = end == std::string_view::npos ? std::string() : std::string(rest.substr(end));
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      out.userinfo = std::string(authority.substr(0, at));
      authority = authority.substr(at + 1);
    }
    auto parts = split_authority(authority);
    if (!parts) return std::nullopt;
    out.host = std::move(parts->host);
    auto port = canonical_port(parts->port);
    if (!port) return std::nullopt;
    out.port = *port == default_port(out.scheme) ? std::string() : std::string(*port);
  } else {
    out.path = std::string(rest);
  }
  if (out.path.empty() && is_special(out.scheme)) out.path.push_back('/');
  return out;
}

}  // namespace kv::config
