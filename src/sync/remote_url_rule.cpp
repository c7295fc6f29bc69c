#include "sync/remote_url_rule.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "store/unicode_text.h"

namespace kv {

std::string url_host(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme_end + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return {};
    host = authority.substr(0, close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  std::string out(host);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool is_this_computer_host(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

// A host as libcurl's URL parser gives it: IPv4 numbers already written as
// four decimal parts, IPv6 addresses in brackets without their zone.
bool is_loopback_host(std::string host) {
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  // localhost and its subdomains (the transfer answers them with loopback
  // itself), with or without the final dot.
  std::string_view name(host);
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name == "localhost" || (name.size() > 10 && name.substr(name.size() - 10) == ".localhost" &&
                              name[name.size() - 11] != '.'))
    return true;
  // The any-addresses (0.0.0.0, ::) reach this computer as well.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) != 1) return false;
    return IN6_IS_ADDR_LOOPBACK(&v6) || IN6_ARE_ADDR_EQUAL(&v6, &in6addr_any) ||
           (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  }
  // Any form of an IPv4 number (127.1, 0x7f000001), should one come
  // unparsed, with or without a final dot.
  if (name.empty() || name.find_first_not_of("0123456789abcdefx.") != std::string_view::npos) return false;
  in_addr v4{};
  return ::inet_aton(std::string(name).c_str(), &v4) == 1 &&
         (ntohl(v4.s_addr) == 0 || (ntohl(v4.s_addr) >> 24) == 127);
}

}  // namespace

bool calls_this_computer(std::string_view url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
  if (!parsed) return false;
  // The flags the transfer itself parses its address with.
  const std::string text(url);
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK)
    return false;
  char* raw = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK || !raw) return false;
  std::unique_ptr<char, CurlTextDeleter> host(raw);
  return is_loopback_host(host.get());
}

RemoteUrlVerdict check_remote_url(std::string_view text) {
  std::string value(trim_text(text));
  while (!value.empty() && value.back() == '/') value.pop_back();
  if (value.empty()) return {RemoteUrlVerdict::Kind::Blank, {}};
  const bool clean = std::none_of(value.begin(), value.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
  const std::string host = url_host(value);
  bool ok = false;
  if (clean && value.rfind("https://", 0) == 0) {
    ok = !host.empty();
  } else if (clean && value.rfind("http://", 0) == 0) {
    ok = is_this_computer_host(host);
  }
  if (!ok) return {RemoteUrlVerdict::Kind::Rejected, {}};
  return {RemoteUrlVerdict::Kind::Accepted, std::move(value)};
}

std::optional<std::string> remote_call_refusal(std::string_view url) {
  if (check_remote_url(url).kind == RemoteUrlVerdict::Kind::Accepted) return std::nullopt;
  return std::string(kRemoteUrlRefusedText);
}

}  // namespace kv
