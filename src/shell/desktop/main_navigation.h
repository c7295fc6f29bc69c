// The navigation filter of the main window: which main-frame addresses the
// main window may load. The local server's own origin, http on localhost or
// 127.0.0.1 (any port), and https on those hosts, on the service's main
// domain or on its web-app host. Everything else (other hosts, plain http to
// the service, file:, data:, about:, javascript:, ...) is refused and simply
// not loaded.
#pragma once

#include <string>
#include <string_view>

namespace kv {

struct ServiceHosts {
  std::string main_domain;   // e.g. "kivrotan.com.br"
  std::string web_app_host;  // the host of the service's web-app origin
};

// The hosts of this build (its service domain and web-app origin).
const ServiceHosts& built_in_service_hosts();

// local_origin: "http://127.0.0.1:" followed by the local server's port.
bool main_navigation_allowed(std::string_view local_origin, std::string_view url,
                             const ServiceHosts& hosts = built_in_service_hosts());

}  // namespace kv
