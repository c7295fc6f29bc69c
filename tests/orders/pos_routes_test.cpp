/*
 * Pins each point-of-sale route to its lane, and to whether it runs a sync cycle before or after
 * its own call, by reading the route table directly with no HTTP. The count check at the end makes
 * the case list exhaustive.
 */
#include <gtest/gtest.h>

#include "orders/pos_routes.h"

namespace kv {
namespace {

TEST(PosRoutes, EachRouteRunsOnTheLaneOfWhatItWaitsFor) {
  RouteTable table;
  register_pos_routes(table);
  struct Case {
    const char* method;
    const char* path;
    Lane lane;
    bool syncs_before_its_call;
    bool syncs_after_its_call;
  };
  const Case cases[] = {
      {"GET", "/api/pdv", Lane::Read, false, false},
      {"POST", "/api/orders/o1/payments", Lane::Store, false, false},
      {"POST", "/api/orders/o1/payments/p1/refund", Lane::Remote, false, true},
      {"GET", "/api/mercadopago/status", Lane::Read, false, false},
      {"POST", "/api/mercadopago/charges", Lane::Remote, true, false},
      {"GET", "/api/mercadopago/charges/c1", Lane::Remote, false, true},
      {"DELETE", "/api/mercadopago/charges/c1", Lane::Remote, false, true},
      {"GET", "/api/kitchen", Lane::Read, false, false},
      {"PATCH", "/api/kitchen", Lane::Store, false, false},
      {"GET", "/api/qrcode", Lane::Read, false, false},
  };
  for (const auto& c : cases) {
    auto match = table.match(c.method, c.path);
    ASSERT_EQ(match.outcome, RouteMatch::Outcome::Found) << c.method << " " << c.path;
    EXPECT_EQ(match.route->lane, c.lane) << c.method << " " << c.path;
    // A sync flag only counts when the route also has a sync_cycle hook; having either one alone
    // reads as false here.
    EXPECT_EQ(bool(match.route->sync_first) && bool(match.route->sync_cycle), c.syncs_before_its_call)
        << c.method << " " << c.path;
    EXPECT_EQ(bool(match.route->sync_before_answer) && bool(match.route->sync_cycle), c.syncs_after_its_call)
        << c.method << " " << c.path;
  }
  // Because route_count must equal the number of cases, any newly registered route fails this test
  // until a case is added for it.
  EXPECT_EQ(table.route_count(), std::size(cases));
}

}  // namespace
}  // namespace kv
