/*
 * Decides whether the main window may load a URL by parsing it and comparing it with the local
 * origin and a set of service hosts built once.
 */
#include "shell/desktop/main_navigation.h"

#include <optional>

#include "build_settings.h"
#include "config/page_url.h"
#include "config/service_origins.h"

namespace kv {

const ServiceHosts& built_in_service_hosts() {
  // Built on first use; if the web-app origin fails to parse, web_app_host stays empty and is
  // never matched.
  static const ServiceHosts hosts = [] {
    ServiceHosts h;
    h.main_domain = build::kServiceDomain;
    if (auto web = config::parse_page_url(config::built_in_origins().web_app)) h.web_app_host = web->host;
    return h;
  }();
  return hosts;
}

bool main_navigation_allowed(std::string_view local_origin, std::string_view url,
                             const ServiceHosts& hosts) {
  auto target = config::parse_page_url(url);
  if (!target || !target->has_authority || target->host.empty()) return false;
  // Credentials in the address are never part of a page the window shows.
  if (!target->userinfo.empty()) return false;

  // An exact scheme, host and port match with the local origin is admitted before the per-scheme
  // rules apply; if local_origin fails to parse, this step is skipped.
  if (auto local = config::parse_page_url(local_origin)) {
    if (local->scheme == target->scheme && local->host == target->host &&
        local->port == target->port)
      return true;
  }
  const std::string& host = target->host;
  const bool loopback = host == "localhost" || host == "127.0.0.1";
  if (target->scheme == "http") return loopback;
  if (target->scheme == "https") {
    return loopback || (!hosts.main_domain.empty() && host == hosts.main_domain) ||
           (!hosts.web_app_host.empty() && host == hosts.web_app_host);
  }
  return false;
}

}  // namespace kv
