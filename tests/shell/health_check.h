// The health route every local server answers: GET gives the engine's status
// as JSON, HEAD the same headers without a body.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "shell/http_test_client.h"

namespace kvtest {

// Checks GET and HEAD of /api/health under `base` ("http://127.0.0.1:port")
// and returns both replies for further checks.
inline std::pair<Reply, Reply> expect_health_and_head(const std::string& base) {
  SCOPED_TRACE("health of " + base);
  auto r = request("GET", base + "/api/health");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"engine":"kivrotan-desktop-local","status":"ok"})");
  EXPECT_EQ(r.header("content-type"), "application/json");

  auto h = request("HEAD", base + "/api/health");
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.body, "");
  EXPECT_EQ(h.header("content-type"), "application/json");
  return {std::move(r), std::move(h)};
}

}  // namespace kvtest
