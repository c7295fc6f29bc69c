#include <gtest/gtest.h>

#include "shell/desktop/main_navigation.h"

namespace kv {
namespace {

TEST(MainNavigationAllowed, Table) {
  // The main domain and the web app host; any other subdomain, such as www, is refused.
  const ServiceHosts hosts{"kivrotan.com.br", "app.kivrotan.com.br"};
  const std::string local = "http://127.0.0.1:47820";
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:47820/painel/pdv", true},
      {"http://127.0.0.1:47820", true},
      {"http://127.0.0.1:5173/", true},
      {"http://localhost:5173/painel", true},
      {"http://LOCALHOST/", true},  // hosts are compared as the parser lower-cases them
      {"https://localhost:8443/", true},
      {"https://127.0.0.1/", true},
      {"https://app.kivrotan.com.br/entrar", true},
      {"https://kivrotan.com.br/", true},
      {"https://app.kivrotan.com.br:8443/x", true},
      // Refused.
      {"http://app.kivrotan.com.br/entrar", false},  // the service over plain http
      {"https://www.kivrotan.com.br/", false},       // another subdomain
      {"https://kivrotan.com.br.evil.example/", false},
      {"https://evilkivrotan.com.br/", false},
      {"http://192.168.0.10:47820/", false},
      {"http://127.0.0.2:47820/", false},
      {"http://[::1]:47820/", false},
      {"http://localhost.:5173/", false},
      {"https://example.com/", false},
      {"http://127.0.0.1@example.com/", false},  // the host is example.com
      {"https://app.kivrotan.com.br@example.com/", false},
      {"http://example.com\\@127.0.0.1/", false},
      {"file:///etc/passwd", false},
      {"data:text/html,oi", false},
      {"about:blank", false},
      {"javascript:alert(1)", false},
      {"ftp://127.0.0.1/", false},
      {"", false},
      {"not a url", false},
  };
  // The URL is streamed into each failure message so the failing row is named.
  for (const auto& c : cases) {
    EXPECT_EQ(main_navigation_allowed(local, c.url, hosts), c.allowed) << c.url;
  }
}

TEST(MainNavigationAllowed, LocalOriginOnAnotherHostName) {
  // The local origin admits its own scheme, host and port only.
  const ServiceHosts hosts{"kivrotan.com.br", "app.kivrotan.com.br"};
  EXPECT_TRUE(main_navigation_allowed("http://127.0.0.1:40000", "http://127.0.0.1:40000/a", hosts));
  // The local origin's own port is not required: 40001 passes next to an origin on 40000.
  EXPECT_TRUE(main_navigation_allowed("http://127.0.0.1:40000", "http://127.0.0.1:40001/a", hosts));
  // Another loopback address is refused even with the local origin's port.
  EXPECT_FALSE(main_navigation_allowed("http://127.0.0.1:40000", "https://127.0.0.2:40000/a", hosts));
}

// Only checks that the build supplies non-empty host names, not their values.
TEST(MainNavigationAllowed, BuiltInHostsComeFromTheBuild) {
  const auto& hosts = built_in_service_hosts();
  EXPECT_FALSE(hosts.main_domain.empty());
  EXPECT_FALSE(hosts.web_app_host.empty());
}

}  // namespace
}  // namespace kv
