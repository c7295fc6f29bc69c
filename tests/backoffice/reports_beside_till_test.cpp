// The reports read on connections and a lane of their own: with every
// report connection taken, the till's reads are still served, and the
// reports wait for theirs, as many as an arena's screens ask at once.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "backoffice_fixture.h"
#include "catalogue/catalogue_routes.h"
#include "orders/order_routes.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

class ReportsBesideTill : public BackofficeApiTest {
 protected:
  void register_routes(RouteTable& table) override {
    BackofficeApiTest::register_routes(table);
    register_order_routes(table);
    register_catalogue_routes(table);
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

TEST_F(ReportsBesideTill, ThirtyTwoScreensOpeningAtOnceAreAllAnswered) {
  const std::string order = text("SELECT id FROM orders LIMIT 1");
  const std::vector<std::string> screen = {"/api/pdv", "/api/kitchen", "/api/orders/" + order, "/api/cashier",
                                           "/api/bookings?dateFrom=2024-06-03&dateTo=2024-06-09"};
  // The reports queue up behind connections held for a while, as behind
  // slow reports.
  std::promise<void> release;
  auto holders = take_report_connections(release.get_future().share());
  struct Asked {
    std::string path;
    std::future<ApiReply> reply;
  };
  std::vector<Asked> asked;
  for (int tablet = 0; tablet < 32; ++tablet)
    for (const auto& path : screen)
      asked.push_back({path, std::async(std::launch::async, [this, path] { return call("GET", path); })});
  std::this_thread::sleep_for(1500ms);  // every report waits for its lane by now
  release.set_value();
  for (auto& h : holders) h.get();
  for (auto& a : asked) {
    auto r = a.reply.get();
    EXPECT_EQ(r.status, 200) << a.path << ": " << r.text;
  }
}

}  // namespace
}  // namespace kv::test
