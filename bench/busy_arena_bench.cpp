// The reports and a sale on a month of a busy arena (9,000 comandas, 36,000
// lines, 12,000 payments, 20 staff, 5,000 bookings, 2,000 finance entries;
// tests/support/busy_arena.h), over keep-alive loopback HTTP.
//
//   busy_arena_bench [runs=30] [items=400]
//
// Opens a fresh demo store in a temporary folder, writes the month into it,
// signs the owner in and serves every route of the program on a free
// loopback port. Then:
// - the finance report's body alone (its reads and its JSON text, on a
//   read-only connection, without HTTP), `runs` times: median;
// - GET /api/finance (the month), GET /api/cashier (today, the busiest day)
//   and GET /api/staff (the month's statistics), each asked `runs` times one
//   after another: median and largest time;
// - adding an item (POST /api/orders/{id}/items, a stock-tracked product) on
//   one connection, `items` times, alone and then while 4 other connections
//   loop on GET /api/finance: the median of each and their ratio.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "backoffice/finance_report.h"
#include "backoffice/report_period.h"
#include "busy_arena_server.h"
#include "store/sync_meta.h"

using Clock = std::chrono::steady_clock;

namespace {

using kv::bench::median;
using kv::bench::ms_since;
using kv::bench::time_requests;

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 30;
  const int items = argc > 2 ? std::atoi(argv[2]) : 400;

  const auto dir = std::filesystem::temp_directory_path() / ("kv-busy-arena-bench-" + std::to_string(::getpid()));
  const auto fill_start = Clock::now();
  auto store = kv::bench::open_busy_arena(dir);
  if (!store) return 1;
  kv::LocalDb db = store->db;
  const kv::test::BusyArenaFacts* filled = &store->facts;
  std::cout << "month written in " << ms_since(fill_start) << " ms (" << filled->first_day << " to " << filled->today
            << ")\n";
  (void)kv::upsert_sync_meta(db, kv::meta_key::kMode, "offline");
  (void)db.with([](kv::sql::Connection& c) {
    return c.execute("INSERT OR REPLACE INTO sync_meta(key, value) VALUES ('current_staff_id', "
                     "(SELECT id FROM staff_users WHERE username = 'dono'))");
  });
  auto server = kv::bench::serve_program(db);
  if (!server) return 1;
  const int port = server->port();

  {
    // On a thread of its own, as the server's readers run it (the main
    // thread's allocator hands large blocks back at once).
    const kv::ReportPeriod period = kv::make_report_period(filled->first_day, filled->today);
    std::vector<double> times;
    std::size_t bytes = 0;
    bool read_ok = true;
    std::thread([&] {
      for (int i = 0; i < runs + 2 && read_ok; ++i) {
        const auto start = Clock::now();
        auto report = db.read([&](kv::sql::Connection& c) { return kv::write_finance_report(c, period); });
        if (!report) {
          std::cerr << report.error().message << '\n';
          read_ok = false;
        }
        if (i >= 2) times.push_back(ms_since(start));  // after two warm-up runs
        if (report) bytes = report->size();
      }
    }).join();
    if (!read_ok) return 1;
    std::cout << "finance report body alone (the month, " << bytes << " bytes): median " << median(times)
              << " ms over " << runs << " runs\n";
  }

  const std::string month = "?start=" + filled->first_day + "&end=" + filled->today;
  const std::string finance = kv::bench::http_request("GET", "/api/finance" + month, port);
  bool ok = true;
  for (const auto& [name, request] :
       std::vector<std::pair<std::string, std::string>>{{"GET /api/finance (the month)", finance},
                                                        {"GET /api/cashier (today)", kv::bench::http_request("GET", "/api/cashier", port)},
                                                        {"GET /api/staff (the month)", kv::bench::http_request("GET", "/api/staff" + month, port)}}) {
    (void)time_requests(port, request, 2);  // warm-up
    auto times = time_requests(port, request, runs);
    if (times.empty()) {
      ok = false;
      continue;
    }
    std::cout << name << ": median " << median(times) << " ms, max " << *std::max_element(times.begin(), times.end())
              << " ms over " << runs << " runs\n";
  }

  const std::string add = kv::bench::http_request(
      "POST", "/api/orders/" + filled->open_order_ids.front() + "/items", port,
      nlohmann::json{{"productId", store->product_id}, {"quantity", 1}, {"source", "PDV"}}.dump());
  (void)time_requests(port, add, 20);  // warm-up
  auto alone = time_requests(port, add, items);

  std::atomic<bool> stop{false};
  std::atomic<long> reports{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      int fd = kv::bench::connect_loopback(port);
      std::string buffer;
      while (fd >= 0 && !stop) {
        if (kv::bench::exchange(fd, finance, buffer) != 200) break;
        ++reports;
      }
      if (fd >= 0) ::close(fd);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long reports_before = reports;
  const auto loaded_start = Clock::now();
  auto loaded = time_requests(port, add, items);
  const double loaded_seconds = ms_since(loaded_start) / 1000;
  const long reports_during = reports - reports_before;
  stop = true;
  for (auto& t : readers) t.join();
  server->stop();
  std::filesystem::remove_all(dir);
  if (!ok || alone.empty() || loaded.empty()) {
    std::cerr << "requests failed\n";
    return 1;
  }
  std::cout << "POST /api/orders/{id}/items: alone median " << median(alone) << " ms; while 4 clients loop on "
            << "GET /api/finance median " << median(loaded) << " ms (" << median(loaded) / median(alone)
            << "x; the reports meanwhile " << reports_during / loaded_seconds << "/s)\n";
  return 0;
}
