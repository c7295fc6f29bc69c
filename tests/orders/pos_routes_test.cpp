#include <gtest/gtest.h>

#include "orders/pos_routes.h"

namespace kv {
namespace {

TEST(PosRoutes, RemoteWaitingRoutesAreMarked) {
  RouteTable table;
  register_pos_routes(table);
  struct Case {
    const char* method;
    const char* path;
    bool waits_on_remote;
  };
  const Case cases[] = {
      {"GET", "/api/pdv", false},
      {"POST", "/api/orders/o1/payments", false},
      {"POST", "/api/orders/o1/payments/p1/refund", true},
      {"GET", "/api/mercadopago/status", false},
      {"POST", "/api/mercadopago/charges", true},
      {"GET", "/api/mercadopago/charges/c1", true},
      {"DELETE", "/api/mercadopago/charges/c1", true},
      {"GET", "/api/kitchen", false},
      {"PATCH", "/api/kitchen", false},
      {"GET", "/api/qrcode", false},
  };
  for (const auto& c : cases) {
    auto match = table.match(c.method, c.path);
    ASSERT_EQ(match.outcome, RouteMatch::Outcome::Found) << c.method << " " << c.path;
    EXPECT_EQ(match.route->waits_on_remote, c.waits_on_remote) << c.method << " " << c.path;
  }
  EXPECT_EQ(table.route_count(), std::size(cases));
}

}  // namespace
}  // namespace kv
