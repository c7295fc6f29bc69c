// The reports read on connections and a lane of their own: with every
// report connection taken, the till's reads are still served, and the
// reports wait for theirs.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "backoffice_fixture.h"
#include "orders/order_routes.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

class ReportsBesideTill : public BackofficeApiTest {
 protected:
  void register_routes(RouteTable& table) override {
    BackofficeApiTest::register_routes(table);
    register_order_routes(table);
  }

  // Takes every report connection until `release` is fulfilled.
  std::vector<std::future<void>> take_report_connections(std::shared_future<void> release) {
    std::vector<std::future<void>> holders;
    std::vector<std::future<void>> taken;
    for (std::size_t i = 0; i < db.reader_count(ReadPool::Reports); ++i) {
      auto took = std::make_shared<std::promise<void>>();
      taken.push_back(took->get_future());
      holders.push_back(std::async(std::launch::async, [this, took, release] {
        LocalDb::use_read_pool_on_this_thread(ReadPool::Reports);
        (void)db.read([&](sql::Connection&) -> Status {
          took->set_value();
          release.wait();
          return {};
        });
      }));
    }
    for (auto& t : taken) t.wait();
    return holders;
  }
};

TEST_F(ReportsBesideTill, TheTillIsServedWhileEveryReportConnectionIsBusy) {
  ASSERT_GT(db.reader_count(ReadPool::Reports), 0u);
  std::promise<void> release;
  auto holders = take_report_connections(release.get_future().share());

  auto cashier = std::async(std::launch::async, [this] { return call("GET", "/api/cashier"); });
  for (const char* till : {"/api/pdv", "/api/kitchen", "/api/alerts"}) {
    auto r = call("GET", till);
    EXPECT_EQ(r.status, 200) << till << ": " << r.text;
  }
  EXPECT_EQ(cashier.wait_for(0ms), std::future_status::timeout) << "the report had a connection of the till's";

  release.set_value();
  for (auto& h : holders) h.get();
  EXPECT_EQ(cashier.get().status, 200);
}

}  // namespace
}  // namespace kv::test
