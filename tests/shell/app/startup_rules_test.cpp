/*
 * Checks the startup rules as plain functions, plus one real local endpoint: which start URL
 * override is kept, which start URL is chosen, how a URL is checked, which environment values turn
 * on legacy sync and headless mode, and how the single-instance name and claim behave. Most tests
 * run a table of cases through one function and print the input when a case fails. The headless
 * test changes process environment variables and unsets them at the end. The single-instance test
 * uses a folder named after the process id.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/app/single_instance.h"
#include "shell/app/start_url.h"
#include "shell/app/startup_env.h"

namespace kv {
namespace {

TEST(StartUrlTest, OverrideOnlyForHttpAndHttps) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> kept;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"https://exemplo.com.br", "https://exemplo.com.br"},
      {"http://127.0.0.1:3000/x", "http://127.0.0.1:3000/x"},
      {"https://", "https://"},
      {"HTTPS://exemplo.com.br", std::nullopt},
      {"Http://exemplo.com.br", std::nullopt},
      {"ftp://exemplo.com.br", std::nullopt},
      {" https://exemplo.com.br", std::nullopt},
      {"", std::nullopt},
  };
  // value_or prints "<unset>" for nullopt, so a failing unset case can be told apart from the
  // empty-string case.
  for (const auto& c : cases) EXPECT_EQ(http_url_only(c.value), c.kept) << c.value.value_or("<unset>");
}

TEST(StartUrlTest, ChoosesOverrideThenPreviewThenSignIn) {
  const std::string id = "br.com.kivrotan.desktop";
  const std::string origin = "https://app.kivrotan.com.br";
  // An override wins whatever the identifier or port.
  EXPECT_EQ(start_url("https://x.com", id, 47820, id, origin), "https://x.com");
  EXPECT_EQ(start_url(std::nullopt, id + ".preview", 51234, id, origin), "http://127.0.0.1:51234/painel/pdv");
  // Any other identifier, whether the base one or an unrelated suffix, goes to the service
  // origin's sign-in path and ignores the port.
  EXPECT_EQ(start_url(std::nullopt, id, 51234, id, origin), "https://app.kivrotan.com.br/entrar");
  EXPECT_EQ(start_url(std::nullopt, id + ".other", 1, id, origin), "https://app.kivrotan.com.br/entrar");
  EXPECT_EQ(local_origin(51234), "http://127.0.0.1:51234");
}

TEST(StartUrlTest, ChecksThatTheUrlParses) {
  struct Case {
    const char* url;
    const char* cause;  // nullptr: valid
  };
  // Each invalid case expects one exact message. A scheme other than http or https is reported as
  // "relative URL without a base", not as a bad scheme.
  const Case cases[] = {
      {"https://app.kivrotan.com.br/entrar", nullptr},
      {"http://127.0.0.1:47820", nullptr},
      {"http://user:pw@host:8080/p?q#f", nullptr},
      {"http://[::1]:8080/", nullptr},
      {"https://", "empty host"},
      {"http:///path", "empty host"},
      {"http://:80", "empty host"},
      {"http://host:99999", "invalid port number"},
      {"http://host:8x", "invalid port number"},
      {"http://ho st", "invalid domain character"},
      {"http://[::1", "invalid IPv6 address"},
      {"ftp://x", "relative URL without a base"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = check_http_url(c.url);
    if (!c.cause) {
      // gtest evaluates the streamed text only when the expectation fails, so r.error() is read
      // only on a failed result.
      EXPECT_TRUE(r.ok()) << r.error().message;
    } else {
      // ASSERT ends the iteration, so r.error() is never read from a successful result.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, c.cause);
    }
  }
}

TEST(StartupEnvTest, LegacySyncOnlyForExactlyOne) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  // Only the exact text "1" turns it on. Padding, a leading zero, "true", "yes" and the empty
  // string all leave it off.
  const Case cases[] = {{std::nullopt, false}, {"1", true},  {"true", false}, {" 1", false},
                        {"1 ", false},         {"01", false}, {"", false},     {"yes", false}};
  for (const auto& c : cases) EXPECT_EQ(legacy_sync_enabled(c.value), c.on) << c.value.value_or("<unset>");
}

TEST(StartupEnvTest, HeadlessWhenAskedOrWithoutDisplay) {
  struct Case {
    const char* headless;
    const char* display;
    const char* wayland;
    bool expected;
  };
  // Headless when the switch is "1", or when DISPLAY and WAYLAND_DISPLAY are both unset or empty.
  // Either display alone prevents it, and a switch of "0" with a display does not force it.
  const Case cases[] = {
      {"1", ":0", nullptr, true},      {nullptr, nullptr, nullptr, true}, {nullptr, "", "", true},
      {nullptr, ":0", nullptr, false}, {nullptr, nullptr, "wayland-0", false}, {"0", ":0", nullptr, false},
  };
  // Overwrite flag 1 replaces the value left by the previous case. A null value unsets the
  // variable, so the case sees it missing rather than empty.
  auto set = [](const char* name, const char* value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  };
  for (const auto& c : cases) {
    set("KIVROTAN_HEADLESS", c.headless);
    set("DISPLAY", c.display);
    set("WAYLAND_DISPLAY", c.wayland);
    EXPECT_EQ(headless_requested(), c.expected);
  }
  // Left unset so later tests in the same process do not see the last case's values.
  unsetenv("KIVROTAN_HEADLESS");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
}

TEST(SingleInstanceTest, NameDependsOnIdentifierUserAndDataFolder) {
  // The same inputs give the same name, and changing the identifier, the user id or the data
  // folder each changes it.
  const auto a = single_instance_name("br.com.kivrotan.desktop", 1000, "/home/a/.local/share/x");
  EXPECT_EQ(a, single_instance_name("br.com.kivrotan.desktop", 1000, "/home/a/.local/share/x"));
  EXPECT_NE(a, single_instance_name("br.com.kivrotan.desktop", 1001, "/home/a/.local/share/x"));
  EXPECT_NE(a, single_instance_name("br.com.kivrotan.desktop", 1000, "/tmp/other/x"));
  EXPECT_NE(a, single_instance_name("br.com.kivrotan.desktop.preview", 1000, "/home/a/.local/share/x"));
  EXPECT_LT(a.size(), 100u);  // fits a Unix socket address
}

TEST(SingleInstanceTest, SecondClaimHandsItsArgumentsOver) {
  const std::string dir = "/tmp/kv-instance-test-" + std::to_string(::getpid());
  std::vector<std::string> got;
  std::mutex m;
  // The first claim becomes primary and keeps a callback that receives the arguments of later
  // claims. The mutex guards got because the callback may run on another thread.
  auto first = claim_single_instance("test.kivrotan", dir, {}, [&](const std::vector<std::string>& args) {
    std::lock_guard lock(m);
    got = args;
  });
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(first->primary);
  // The second claim passes no callback. It hands its arguments to the primary and reports
  // handed_over instead of becoming primary.
  auto second = claim_single_instance("test.kivrotan", dir, {"--a", "b c"}, {});
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second->handed_over);
  {
    std::lock_guard lock(m);
    // got is read right after the second claim returns, so delivery must have reached the callback
    // by then. "b c" arrives as one element, unsplit.
    EXPECT_EQ(got, (std::vector<std::string>{"--a", "b c"}));
  }
  first->primary.reset();  // the endpoint goes away with its owner: no stale lock
  // After the primary is released, the same identifier and folder can be claimed as primary again.
  auto third = claim_single_instance("test.kivrotan", dir, {}, {});
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(third->primary);
}

}  // namespace
}  // namespace kv
