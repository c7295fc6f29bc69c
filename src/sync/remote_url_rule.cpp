#include "sync/remote_url_rule.h"

#include <algorithm>
#include <cctype>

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

bool calls_this_computer(std::string_view url) { return is_this_computer_host(url_host(url)); }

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
