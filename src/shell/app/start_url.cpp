/*
 * Chooses the first URL the main window opens and checks that a URL is a parseable http or https
 * address. start_url takes the override when present, else the local preview page, else the web
 * origin's sign-in page. check_http_url splits scheme, authority, host and port by hand and
 * returns the first problem it finds as the error.
 */
#include "shell/app/start_url.h"

#include <cctype>

namespace kv {

std::optional<std::string> http_url_only(std::optional<std::string> value) {
  if (value && (value->starts_with("http://") || value->starts_with("https://"))) return value;
  return std::nullopt;
}

std::string start_url(const std::optional<std::string>& override_url, std::string_view identifier, uint16_t port,
                      std::string_view application_identifier, std::string_view web_origin) {
  if (override_url) return *override_url;
  if (identifier == std::string(application_identifier) + ".preview")
    return "http://127.0.0.1:" + std::to_string(port) + "/painel/pdv";
  return std::string(web_origin) + "/entrar";
}

std::string local_origin(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

Status check_http_url(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("http://")) rest = url.substr(7);
  else if (url.starts_with("https://")) rest = url.substr(8);
  else return Error("relative URL without a base");

  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return Error("invalid IPv6 address");
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Error("invalid IPv6 address");
      port = after.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return Error("empty host");
  if (host.front() != '[') {
    for (char c : host) {
      unsigned char u = static_cast<unsigned char>(c);
      if (u <= 0x20 || c == '<' || c == '>' || c == '^' || c == '|' || c == '\\' || c == '"' || c == '`' ||
          c == '{' || c == '}' || c == '%' || c == '[' || c == ']' || u == 0x7f)
        return Error("invalid domain character");
    }
  }
  if (!port.empty()) {
    // Capping the length at five digits keeps value from overflowing; "65536" passes this test and
    // fails the range test below.
    if (port.size() > 5) return Error("invalid port number");
    unsigned value = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return Error("invalid port number");
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return Error("invalid port number");
  }
  for (char c : url)
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') return Error("invalid character in URL");
  return {};
}

}  // namespace kv
