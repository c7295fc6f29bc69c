// ProxyEnvironment: names a proxy in every environment variable libcurl
// reads one from (http_proxy, https_proxy, all_proxy and their upper-case
// forms), or in the ones given (the others are cleared), clears no_proxy,
// and puts every previous value back when it goes.
//
// The environment is not safe to change beside threads that read it: create
// it before the case's HTTP clients run and let it go after they are done
// (the fake remotes' threads never read the environment).
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv::test {

class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::string& proxy_url,
                            const std::vector<std::string>& names = {"http_proxy", "https_proxy", "all_proxy",
                                                                     "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      remember(name);
      ::unsetenv(name);
    }
    for (const std::string& name : names) ::setenv(name.c_str(), proxy_url.c_str(), 1);
  }
  ~ProxyEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

 private:
  void remember(const char* name) {
    const char* value = std::getenv(name);
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace kv::test
