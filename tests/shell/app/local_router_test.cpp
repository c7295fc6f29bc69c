// The program's route table: every path and method the local API serves,
// and nothing else.
#include <gtest/gtest.h>

#include <map>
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

// Where each route runs: what its handler waits for decides its lane. Pure
// reads on the readers' lane, reports on their own; writes on the store's;
// the remote calls side by side on the remote lane, taking the sync permit
// only for a cycle run before the call or before the answer; the handlers
// that run a cycle themselves on the sync lane. The routes that hand their
// work on in steps (the password routes: a read, the password lane, the
// store; the agenda: a day on the readers' lane, days on the reports'; the
// detail and the barcode lookup: the read first, the remote call after)
// answer their refusals inline, or read first.
TEST(LocalRouter, EachRouteRunsOnTheLaneOfWhatItWaits) {
  enum Kind { Inline, Stream, Store, Read, Report, Remote, RemoteThenSync, SyncThenRemote, Sync };
  const std::map<std::pair<std::string, std::string>, Kind> kinds = {
      {{"GET", "/api/health"}, Inline},
      {{"GET", "/api/realtime"}, Stream},
      {{"GET", "/api/pdv"}, Read},
      {{"POST", "/api/orders"}, Store},
      {{"GET", "/api/orders/{id}"}, Read},
      {{"PATCH", "/api/orders/{id}"}, Store},
      {{"POST", "/api/orders/{id}/items"}, Store},
      {{"POST", "/api/orders/{id}/payments"}, Store},
      {{"POST", "/api/orders/{id}/payments/{payment_id}/refund"}, RemoteThenSync},
      {{"GET", "/api/mercadopago/status"}, Read},
      {{"POST", "/api/mercadopago/charges"}, SyncThenRemote},
      {{"GET", "/api/mercadopago/charges/{id}"}, RemoteThenSync},
      {{"DELETE", "/api/mercadopago/charges/{id}"}, RemoteThenSync},
      {{"GET", "/api/bookings"}, Inline},
      {{"POST", "/api/bookings"}, Store},
      {{"GET", "/api/bookings/lookup"}, Read},
      {{"PATCH", "/api/bookings/{id}"}, Store},
      {{"GET", "/api/kitchen"}, Read},
      {{"PATCH", "/api/kitchen"}, Store},
      {{"GET", "/api/products"}, Read},
      {{"POST", "/api/products"}, Store},
      {{"GET", "/api/products/{id}"}, Read},
      {{"PATCH", "/api/products/{id}"}, Store},
      {{"DELETE", "/api/products/{id}"}, Store},
      {{"GET", "/api/products/{id}/image"}, Read},
      {{"GET", "/api/menu-admin"}, Read},
      {{"GET", "/api/banners"}, Read},
      {{"POST", "/api/banners"}, Store},
      {{"PATCH", "/api/banners/{id}"}, Store},
      {{"DELETE", "/api/banners/{id}"}, Store},
      {{"GET", "/api/cashier"}, Report},
      {{"POST", "/api/cashier"}, Store},
      {{"GET", "/api/finance"}, Report},
      {{"POST", "/api/finance"}, Store},
      {{"PATCH", "/api/finance"}, Store},
      {{"GET", "/api/arena"}, Read},
      {{"PATCH", "/api/arena"}, Store},
      {{"GET", "/api/courts"}, Read},
      {{"POST", "/api/courts"}, Store},
      {{"PATCH", "/api/courts/{id}"}, Store},
      {{"DELETE", "/api/courts/{id}"}, Store},
      {{"GET", "/api/alerts"}, Read},
      {{"PATCH", "/api/alerts"}, Store},
      {{"POST", "/api/tables/call"}, Store},
      {{"GET", "/api/qrcode"}, Read},
      {{"GET", "/api/cosmos/{gtin}"}, Read},
      {{"GET", "/api/desktop/status"}, Inline},
      {{"POST", "/api/desktop/sync"}, Sync},
      {{"POST", "/api/desktop/config"}, Store},
      {{"GET", "/api/staff/auth"}, Read},
      {{"POST", "/api/staff/auth"}, Inline},
      {{"DELETE", "/api/staff/auth"}, Store},
      {{"GET", "/api/staff"}, Report},
      {{"POST", "/api/staff"}, Inline},
      {{"GET", "/api/staff/{id}"}, Read},
      {{"PATCH", "/api/staff/{id}"}, Inline},
      {{"DELETE", "/api/staff/{id}"}, Store},
      {{"POST", "/api/staff/clock"}, Store},
      {{"POST", "/api/staff/password/change"}, Inline},
  };
  ASSERT_EQ(kinds.size(), kRoutes.size());
  RouteTable table = build_local_router();
  for (const auto& [method, pattern] : kRoutes) {
    std::string path = pattern;
    for (auto open = path.find('{'); open != std::string::npos; open = path.find('{')) {
      path.replace(open, path.find('}', open) - open + 1, "x1");
    }
    const Route& route = *table.match(method, path).route;
    const bool syncs_after = route.sync_before_answer && route.sync_cycle;
    const bool syncs_first = route.sync_first && route.sync_cycle;
    Kind kind = route.kind == RouteKind::EventStream ? Stream
                : !route.blocking                    ? Inline
                : route.lane == Lane::Store          ? Store
                : route.lane == Lane::Read           ? Read
                : route.lane == Lane::Report         ? Report
                : route.lane == Lane::Sync           ? Sync
                : syncs_first                        ? SyncThenRemote
                : syncs_after                        ? RemoteThenSync
                                                     : Remote;
    EXPECT_EQ(kind, kinds.at({method, pattern})) << method << " " << pattern;
    EXPECT_TRUE(!(syncs_after || syncs_first) || route.lane == Lane::Remote) << method << " " << pattern;
  }
}

}  // namespace
}  // namespace kv
