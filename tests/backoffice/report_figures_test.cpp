// The reports' figures on the demo store and on a generated month of a busy
// arena: each comanda's items are read once per report, and the indexes
// that serve the reports' reads change none of their figures.
//
// What a payment shows of its comanda (areas, items count) and the cashier's
// sales by area are checked against the comanda's own line list, read per
// payment as the line list gives it; the whole of each report is checked
// against the same report read without the route indexes; the finance
// answer, text for text, against the report built step by step.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "backoffice/cashier_summary.h"
#include "backoffice/comanda_items_summary.h"
#include "backoffice/finance_report.h"
#include "backoffice/report_period.h"
#include "backoffice/staff_directory.h"
#include "finance_report_reference.h"
#include "store/clock.h"
#include "store/dates.h"
#include "store/list_loaders.h"
#include "store/open_local_db.h"
#include "store/order_totals.h"
#include "store/schema.h"
#include "support/busy_arena.h"

namespace kv::test {
namespace {

using nlohmann::json;

struct Reports {
  json cashier, finance, staff;
};

class ReportFigures : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("kv-report-figures-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir_);
    auto opened = open_local_db(dir_);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    db_ = *opened;
    first_day_ = add_days_to_date(today_local_date(), -29);
    if (GetParam()) {
      auto filled = db_.with([](sql::Connection& c) { return fill_busy_arena(c, BusyArenaShape{}.scaled(0.04)); });
      ASSERT_TRUE(filled.ok()) << filled.error().message;
      first_day_ = filled->first_day;
    }
    // The staff list is the owner's.
    auto signed_in = db_.with([](sql::Connection& c) -> Result<int64_t> {
      return c.execute("INSERT OR REPLACE INTO sync_meta(key, value) VALUES ('current_staff_id', "
                       "(SELECT id FROM staff_users WHERE username = 'dono'))");
    });
    ASSERT_TRUE(signed_in.ok());
  }
  void TearDown() override {
    db_ = LocalDb();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  Reports reports() {
    const ReportPeriod month = make_report_period(first_day_, today_local_date());
    const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
    Reports out;
    auto read = db_.read([&](sql::Connection& c) -> Status {
      KV_ASSIGN(out.cashier, build_cashier_summary(c));
      KV_ASSIGN(const std::string finance, write_finance_report(c, month));
      out.finance = json::parse(finance);
      KV_ASSIGN(out.staff, list_staff_with_stats(c, month, now_ms));
      return {};
    });
    EXPECT_TRUE(read.ok()) << read.error().message;
    return out;
  }

  // What the comanda's line list holds, read on its own.
  ComandaItemsSummary listed(const std::string& order_id, std::vector<json>* items = nullptr) {
    auto listed = db_.read([&](sql::Connection& c) { return list_order_items(c, order_id); });
    EXPECT_TRUE(listed.ok());
    if (items) *items = *listed;
    return summarize_comanda_items(*listed);
  }

  std::filesystem::path dir_;
  LocalDb db_;
  std::string first_day_;
};

TEST_P(ReportFigures, PaymentsShowWhatTheirComandasListHolds) {
  const Reports r = reports();
  ASSERT_FALSE(r.cashier["payments"].empty());

  std::map<std::string, std::pair<int64_t, int64_t>> sales;  // by area, each comanda once
  std::set<std::string> counted;
  for (const json& p : r.cashier["payments"]) {
    std::vector<json> items;
    const auto summary = listed(p["orderId"], &items);
    EXPECT_EQ(p["areas"], summary.areas) << p["orderId"];
    EXPECT_EQ(p["itemsCount"], summary.items_count) << p["orderId"];
    if (!counted.insert(p["orderId"].get<std::string>()).second) continue;
    for (const json& item : items) {
      if (is_cancelled_item(item)) continue;
      auto& area = sales[item_area(item)];
      area.first += item["totalCents"].get<int64_t>();
      area.second += item["quantity"].get<int64_t>();
    }
  }
  json expected_sales = json::array();
  for (const char* area : {"BAR", "COZINHA", "QUADRA"}) {
    if (!sales.count(area) || (sales[area].first <= 0 && sales[area].second <= 0)) continue;
    expected_sales.push_back({{"revenueCents", sales[area].first}, {"itemsCount", sales[area].second}});
  }
  json got_sales = json::array();
  for (const json& row : r.cashier["salesByAreaToday"])
    got_sales.push_back({{"revenueCents", row["revenueCents"]}, {"itemsCount", row["itemsCount"]}});
  EXPECT_EQ(got_sales, expected_sales);

  int comanda_movements = 0;
  for (const json& m : r.finance["movements"]) {
    if (m["source"] != "COMANDA") continue;
    ++comanda_movements;
    const auto summary = listed(m["orderId"]);
    EXPECT_EQ(m["areas"], summary.areas) << m["orderId"];
    EXPECT_EQ(m["itemsCount"], summary.items_count) << m["orderId"];
  }
  EXPECT_GT(comanda_movements, 0);
}

TEST_P(ReportFigures, TheRouteIndexesChangeNoFigure) {
  const Reports indexed = reports();
  const std::string migration(route_index_sql());
  const std::regex name("CREATE INDEX IF NOT EXISTS (\\w+)");
  int dropped = 0;
  for (std::sregex_iterator it(migration.begin(), migration.end(), name), end; it != end; ++it, ++dropped) {
    auto done = db_.with([&](sql::Connection& c) { return c.execute("DROP INDEX " + (*it)[1].str()); });
    ASSERT_TRUE(done.ok()) << done.error().message;
  }
  ASSERT_GT(dropped, 0);
  const Reports plain = reports();
  EXPECT_EQ(indexed.cashier, plain.cashier);
  EXPECT_EQ(indexed.finance, plain.finance);
  EXPECT_EQ(indexed.staff, plain.staff);
}

TEST_P(ReportFigures, TheFinanceAnswerIsTheReportBuiltStepByStep) {
  const ReportPeriod month = make_report_period(first_day_, today_local_date());
  std::string written;
  json built;
  auto read = db_.read([&](sql::Connection& c) -> Status {
    KV_ASSIGN(written, write_finance_report(c, month));
    KV_ASSIGN(built, reference_finance_report(c, month));
    return {};
  });
  ASSERT_TRUE(read.ok()) << read.error().message;
  const std::string expected = built.dump();
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected) << first_difference(written, expected);
  if (GetParam()) {
    EXPECT_GT(built["movements"].size(), 100u);
  }
}

INSTANTIATE_TEST_SUITE_P(DemoAndBusyMonth, ReportFigures, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "BusyMonth" : "DemoStore"; });

}  // namespace
}  // namespace kv::test
