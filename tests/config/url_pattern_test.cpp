#include "config/url_pattern.h"

#include <gtest/gtest.h>

#include "config/page_url.h"

namespace kv::config {
namespace {

TEST(PageUrl, SplitsAndNormalises) {
  auto u = parse_page_url("HTTPS://User:pw@App.Example.COM:443/a/b?x=1#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->userinfo, "User:pw");
  EXPECT_EQ(u->host, "app.example.com");
  EXPECT_EQ(u->port, "");  // the default port is dropped
  EXPECT_EQ(u->path, "/a/b");
  EXPECT_EQ(u->query, "x=1");
  EXPECT_EQ(u->fragment, "frag");

  // An IPv6 host keeps its brackets, a non-default port is kept as text, and an empty path becomes
  // "/".
  auto v6 = parse_page_url("http://[::1]:8080");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "[::1]");
  EXPECT_EQ(v6->port, "8080");
  EXPECT_EQ(v6->path, "/");

  // Without "//" there is no authority, and everything after the scheme's colon becomes the path.
  auto mail = parse_page_url("mailto:ana@example.com");
  ASSERT_TRUE(mail);
  EXPECT_FALSE(mail->has_authority);
  EXPECT_EQ(mail->path, "ana@example.com");
}

// Each text must be refused. The list covers no scheme, an empty or digit-led scheme, a
// non-numeric port and a port above 65535. It also covers backslashes, a space in the host, and a
// scheme colon not followed by "//".
TEST(PageUrl, RefusesTextsParsersReadDifferently) {
  for (const char* bad : {"", "no-scheme", ":x", "http://host:port/", "http://h:99999/",
                          "http:\\\\evil.com/", "http://evil.com\\@app/", "http:evil.com",
                          "http://a b/", "1http://x/"}) {
    EXPECT_FALSE(parse_page_url(bad)) << bad;
  }
}

// One case holds a pattern, a raw page URL and the expected answer.
struct UrlCase {
  const char* pattern;
  const char* url;
  bool matches;
};

class UrlPatternMatch : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlPatternMatch, Matches) {
  const UrlCase& c = GetParam();
  auto p = UrlPattern::compile(c.pattern);
  ASSERT_TRUE(p) << c.pattern;
  // matches() gets the raw text, so blank, non-URL and non-http inputs reach the pattern too.
  EXPECT_EQ(p->matches(std::string_view(c.url)), c.matches) << c.pattern << " vs " << c.url;
}

// The '@' case fails because the host is what follows '@', leaving the pattern's host as mere
// userinfo. Longer hosts that end in other labels fail because hosts compare whole. ':80' matches
// a URL with no port because 80 is http's default.
INSTANTIATE_TEST_SUITE_P(
    Cases, UrlPatternMatch,
    ::testing::Values(
        // A bare origin takes any path, query and fragment.
        UrlCase{"https://app.example.com", "https://app.example.com/", true},
        UrlCase{"https://app.example.com", "https://app.example.com/entrar?next=/pdv#top", true},
        UrlCase{"https://app.example.com", "https://app.example.com", true},
        UrlCase{"https://app.example.com", "https://app.example.com:443/x", true},
        UrlCase{"https://app.example.com/*", "https://app.example.com/painel/pdv", true},
        UrlCase{"https://app.example.com/", "https://app.example.com/deep/path", true},
        // No port in the pattern: only the default port.
        UrlCase{"https://app.example.com", "https://app.example.com:8443/", false},
        // Scheme and host are exact names.
        UrlCase{"https://app.example.com", "http://app.example.com/", false},
        UrlCase{"https://app.example.com", "https://APP.example.com/", true},
        UrlCase{"https://app.example.com", "https://app.example.com.evil.net/", false},
        UrlCase{"https://app.example.com", "https://evil.net/app.example.com", false},
        UrlCase{"https://app.example.com", "https://app.example.com@evil.net/", false},
        UrlCase{"https://app.example.com", "https://x.app.example.com/", false},
        // Loopback with any port.
        UrlCase{"http://127.0.0.1:*", "http://127.0.0.1:47820/painel/pdv", true},
        UrlCase{"http://127.0.0.1:*", "http://127.0.0.1:51234/", true},
        UrlCase{"http://127.0.0.1:*", "http://127.0.0.1/", true},  // default port too
        UrlCase{"http://127.0.0.1:*/*", "http://127.0.0.1:47820/", true},
        UrlCase{"http://127.0.0.1:*", "https://127.0.0.1:47820/", false},
        UrlCase{"http://127.0.0.1:*", "http://localhost:47820/", false},
        UrlCase{"http://127.0.0.1:*", "http://127.0.0.2:47820/", false},
        UrlCase{"http://localhost:*", "http://localhost:3000/x", true},
        UrlCase{"http://localhost:*", "http://localhost.evil.net:3000/", false},
        UrlCase{"http://localhost:*", "http://192.168.0.10:3000/", false},
        // A fixed port.
        UrlCase{"http://127.0.0.1:47901", "http://127.0.0.1:47901/x", true},
        UrlCase{"http://127.0.0.1:47901", "http://127.0.0.1:47902/x", false},
        UrlCase{"http://127.0.0.1:80", "http://127.0.0.1/", true},
        // Paths with wildcards.
        UrlCase{"https://web.example.com/*", "https://web.example.com/", true},
        UrlCase{"https://h.com/app/*", "https://h.com/app/x/y", true},
        UrlCase{"https://h.com/app/*", "https://h.com/other", false},
        UrlCase{"https://*.h.com", "https://a.h.com/", true},
        // Pages that are no URL at all never match.
        UrlCase{"http://127.0.0.1:*", "about:blank", false},
        UrlCase{"http://127.0.0.1:*", "", false},
        UrlCase{"http://127.0.0.1:*", "file:///etc/passwd", false}));

// compile refuses a missing scheme, an empty host and a non-numeric or empty port. It also refuses
// userinfo in the pattern and a port above 65535.
TEST(UrlPattern, RefusesMalformedPatterns) {
  for (const char* bad : {"", "app.example.com", "https://", "https://h:abc", "https://h:",
                          "https://u@h", "https://h:70000"}) {
    EXPECT_FALSE(UrlPattern::compile(bad)) << bad;
  }
}

}  // namespace
}  // namespace kv::config
