/*
 * Splits URL authorities into host and port, normalises port text, lower-cases ASCII and peels the
 * query and fragment off URL text; page URLs and URL patterns share these steps.
 */
#include "config/authority.h"

#include <cctype>
#include <string>

namespace kv::config {

std::optional<AuthorityParts> split_authority(std::string_view authority) {
  AuthorityParts out;
  std::string_view host;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.bracketed = true;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      out.has_colon = true;
      out.port = after.substr(1);
    }
  } else {
    // Without brackets the last colon starts the port: "Host:8080" gives host "host" and port
    // "8080", and with no colon the whole text is the host.
    size_t colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      out.has_colon = true;
      // port views into the caller's text, so that text must outlive the result.
      out.port = authority.substr(colon + 1);
    }
  }
  out.host = ascii_lower(host);
  return out;
}

std::optional<std::string_view> canonical_port(std::string_view port) {
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  // Leading zeros do not make another port.
  while (port.size() > 1 && port[0] == '0') port.remove_prefix(1);
  // The length test runs before stoul, so the number cannot overflow: "08080" becomes "8080",
  // "0000" becomes "0", and "70000" fails.
  if (port.size() > 5 || (!port.empty() && std::stoul(std::string(port)) > 65535))
    return std::nullopt;
  return port;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

UrlTail split_query_fragment(std::string_view text) {
  UrlTail out;
  // The fragment comes off first because "#" ends a query: "a?b#c?d" gives rest "a", query "b" and
  // fragment "c?d".
  if (size_t hash = text.find('#'); hash != std::string_view::npos) {
    out.fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  if (size_t q = text.find('?'); q != std::string_view::npos) {
    out.query = std::string(text.substr(q + 1));
    text = text.substr(0, q);
  }
  out.rest = text;
  return out;
}

}  // namespace kv::config
