/*
 * Compiles a pattern text into a lower-cased scheme, a host, a canonical port, and star patterns
 * for path, query and fragment. It matches parsed page URLs part by part with star_match. The
 * string overload parses the URL first, so an unparsable URL, or one without an authority, never
 * matches.
 */
#include "config/url_pattern.h"

#include <cctype>
#include <utility>

#include "config/authority.h"
#include "config/wildcard.h"

namespace kv::config {
std::optional<UrlPattern> UrlPattern::compile(std::string_view text) {
  UrlPattern p;
  p.source_ = std::string(text);
  size_t sep = text.find("://");
  // An empty scheme, as in "://a", is refused. "*" is accepted among the scheme characters, so
  // "*://a" matches any scheme.
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  p.scheme_ = ascii_lower(text.substr(0, sep));
  for (char c : p.scheme_) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.' &&
        c != '*')
      return std::nullopt;
  }
  std::string_view rest = text.substr(sep + 3);
  UrlTail tail = split_query_fragment(rest);
  rest = tail.rest;
  p.query_ = std::move(tail.query);
  p.fragment_ = std::move(tail.fragment);
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  p.path_ = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
  // A pattern may not carry userinfo.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  auto parts = split_authority(authority);
  if (!parts) return std::nullopt;
  // A ":" after a plain host must be followed by a port.
  if (!parts->bracketed && parts->has_colon && parts->port.empty()) return std::nullopt;
  p.host_ = std::move(parts->host);
  if (p.host_.empty()) return std::nullopt;
  std::string_view port = parts->port;
  if (port != "*") {
    auto canonical = canonical_port(port);
    if (!canonical) return std::nullopt;
    port = *canonical == default_port(p.scheme_) ? std::string_view() : *canonical;
  }
  p.port_ = std::string(port);

  if (p.path_.empty() || p.path_ == "/") p.path_ = "*";
  if (p.query_.empty()) p.query_ = "*";
  if (p.fragment_.empty()) p.fragment_ = "*";
  return p;
}

bool UrlPattern::matches(const PageUrl& page) const {
  if (!page.has_authority) return false;
  if (!star_match(scheme_, page.scheme)) return false;
  if (!star_match(host_, page.host)) return false;
  // The port is compared exactly; only a whole "*" is a wildcard here.
  if (port_ != "*" && port_ != page.port) return false;
  return star_match(path_, page.path) && star_match(query_, page.query) &&
         star_match(fragment_, page.fragment);
}

bool UrlPattern::matches(std::string_view page_url) const {
  auto page = parse_page_url(page_url);
  return page && matches(*page);
}

}  // namespace kv::config
