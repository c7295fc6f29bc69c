// The program's route table: every path and method the local API serves,
// and nothing else.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "shell/app/local_router.h"

namespace kv {
namespace {

const std::vector<std::pair<std::string, std::string>> kRoutes = {
    {"GET", "/api/health"},
    {"GET", "/api/realtime"},
    {"GET", "/api/pdv"},
    {"POST", "/api/orders"},
    {"GET", "/api/orders/{id}"},
    {"PATCH", "/api/orders/{id}"},
    {"POST", "/api/orders/{id}/items"},
    {"POST", "/api/orders/{id}/payments"},
    {"POST", "/api/orders/{id}/payments/{payment_id}/refund"},
    {"GET", "/api/mercadopago/status"},
    {"POST", "/api/mercadopago/charges"},
    {"GET", "/api/mercadopago/charges/{id}"},
    {"DELETE", "/api/mercadopago/charges/{id}"},
    {"GET", "/api/bookings"},
    {"POST", "/api/bookings"},
    {"GET", "/api/bookings/lookup"},
    {"PATCH", "/api/bookings/{id}"},
    {"GET", "/api/kitchen"},
    {"PATCH", "/api/kitchen"},
    {"GET", "/api/products"},
    {"POST", "/api/products"},
    {"GET", "/api/products/{id}"},
    {"PATCH", "/api/products/{id}"},
    {"DELETE", "/api/products/{id}"},
    {"GET", "/api/products/{id}/image"},
    {"GET", "/api/menu-admin"},
    {"GET", "/api/banners"},
    {"POST", "/api/banners"},
    {"PATCH", "/api/banners/{id}"},
    {"DELETE", "/api/banners/{id}"},
    {"GET", "/api/cashier"},
    {"POST", "/api/cashier"},
    {"GET", "/api/finance"},
    {"POST", "/api/finance"},
    {"PATCH", "/api/finance"},
    {"GET", "/api/arena"},
    {"PATCH", "/api/arena"},
    {"GET", "/api/courts"},
    {"POST", "/api/courts"},
    {"PATCH", "/api/courts/{id}"},
    {"DELETE", "/api/courts/{id}"},
    {"GET", "/api/alerts"},
    {"PATCH", "/api/alerts"},
    {"POST", "/api/tables/call"},
    {"GET", "/api/qrcode"},
    {"GET", "/api/cosmos/{gtin}"},
    {"GET", "/api/desktop/status"},
    {"POST", "/api/desktop/sync"},
    {"POST", "/api/desktop/config"},
    {"GET", "/api/staff/auth"},
    {"POST", "/api/staff/auth"},
    {"DELETE", "/api/staff/auth"},
    {"GET", "/api/staff"},
    {"POST", "/api/staff"},
    {"GET", "/api/staff/{id}"},
    {"PATCH", "/api/staff/{id}"},
    {"DELETE", "/api/staff/{id}"},
    {"POST", "/api/staff/clock"},
    {"POST", "/api/staff/password/change"},
};

TEST(LocalRouter, ServesEveryRouteOfTheApiAndNoOther) {
  RouteTable table = build_local_router();
  for (const auto& [method, pattern] : kRoutes) {
    // A pattern's parameters are matched by a sample segment.
    std::string path = pattern;
    for (auto open = path.find('{'); open != std::string::npos; open = path.find('{')) {
      path.replace(open, path.find('}', open) - open + 1, "x1");
    }
    RouteMatch m = table.match(method, path);
    ASSERT_EQ(m.outcome, RouteMatch::Outcome::Found) << method << " " << pattern;
    EXPECT_EQ(m.route->pattern, pattern) << method << " " << path;
  }
  EXPECT_EQ(table.route_count(), kRoutes.size());
  EXPECT_EQ(table.path_count(), 38u);
}

}  // namespace
}  // namespace kv
