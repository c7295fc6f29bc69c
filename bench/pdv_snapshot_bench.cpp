// GET /api/pdv on the demo store plus 50 open comandas: throughput and
// latency over keep-alive loopback connections.
//
//   pdv_snapshot_bench [connections=8] [seconds=10]
//
// Opens a fresh demo store in a temporary folder, opens 50 more comandas (11
// on the free tables, 39 without a table), each with four lines and one
// payment, serves the point-of-sale routes on a free loopback port, warms up
// for one second and then lets every connection ask for the snapshot in a
// loop. First times the snapshot body alone; then prints requests per second, the median, the 99th percentile and the
// largest latency, and the answer's size.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_bench_server.h"
#include "orders/pdv_snapshot.h"
#include "orders/pos_routes.h"
#include "shell/realtime/realtime_hub.h"
#include "store/dates.h"
#include "store/ids.h"
#include "store/open_local_db.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kExtraComandas = 50;

bool seed_comandas(kv::LocalDb& db) {
  auto done = db.with([](kv::sql::Connection& c) -> kv::Status {
    KV_ASSIGN(auto tx, kv::sql::Transaction::begin(c));
    KV_ASSIGN(std::string arena, c.query_row<std::string>("SELECT id FROM arenas LIMIT 1", {},
                                                          [](const kv::sql::Row& r) { return r.get<std::string>(0); }));
    KV_ASSIGN(auto tables, c.query_map<std::string>(
                               "SELECT id FROM tables_map WHERE number > 1 ORDER BY number", {},
                               [](const kv::sql::Row& r) { return r.get<std::string>(0); }));
    for (int i = 0; i < kExtraComandas; ++i) {
      const std::string order = kv::new_uuid();
      const std::string now = kv::now_rfc3339();
      const kv::sql::Param table = i < static_cast<int>(tables.size()) ? kv::sql::Param(tables[i]) : kv::sql::Param();
      KV_TRY(c.execute("INSERT INTO orders(id, arena_id, code, table_id, customer_name, status, opened_at, updated_at) "
                       "VALUES (?1, ?2, ?3, ?4, 'Cliente', 'ABERTA', ?5, ?5)",
                       {order, arena, 100 + i, table, now}));
      for (int line = 0; line < 4; ++line) {
        KV_TRY(c.execute(
            "INSERT INTO order_items(id, order_id, description, quantity, unit_price_cents, total_cents, destination, "
            "kitchen_status, created_at, updated_at) VALUES (?1, ?2, 'Item', 2, 1200, 2400, 'BAR', 'PENDENTE', ?3, ?3)",
            {kv::new_uuid(), order, now}));
      }
      KV_TRY(c.execute("INSERT INTO payments(id, order_id, amount_cents, created_at) VALUES (?1, ?2, 1000, ?3)",
                       {kv::new_uuid(), order, now}));
    }
    return tx.commit();
  });
  if (!done) std::cerr << done.error().message << '\n';
  return done.ok();
}

}  // namespace

int main(int argc, char** argv) {
  const int connections = argc > 1 ? std::atoi(argv[1]) : 8;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;

  const auto dir = std::filesystem::temp_directory_path() / ("kv-pdv-bench-" + std::to_string(::getpid()));
  auto opened = kv::bench::open_fresh_store(dir);
  if (!opened) return 1;
  kv::LocalDb db = *opened;
  if (!seed_comandas(db)) return 1;

  // The body alone (one read on a read-only connection, records), without
  // HTTP or JSON text.
  {
    constexpr int kRuns = 50;
    const auto start = Clock::now();
    for (int i = 0; i < kRuns; ++i) {
      auto snapshot = db.read([](kv::sql::Connection& c) { return kv::load_pdv_snapshot(c); });
      if (!snapshot) {
        std::cerr << snapshot.error().message << '\n';
        return 1;
      }
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kRuns;
    std::cout << "load_pdv_snapshot alone: " << ms << " ms per snapshot\n";
  }

  kv::ApiState state;
  state.db = db;
  state.hub = kv::create_realtime_hub();
  kv::RouteTable table;
  kv::register_pos_routes(table);
  auto server = kv::bench::serve_on_loopback(std::move(table), state);
  if (!server) return 1;
  const int port = server->port();
  const std::string request = kv::bench::http_request("GET", "/api/pdv", port);

  std::atomic<bool> measuring{false}, stop{false}, failed{false};
  std::atomic<long> body_size{0};
  std::mutex merge;
  std::vector<double> latencies_ms;
  std::vector<std::thread> clients;
  for (int i = 0; i < connections; ++i) {
    clients.emplace_back([&] {
      int fd = kv::bench::connect_loopback(port);
      if (fd < 0) {
        failed = true;
        return;
      }
      std::string buffer;
      std::vector<double> mine;
      while (!stop) {
        const auto start = Clock::now();
        if (kv::bench::exchange(fd, request, buffer) != 200) {
          failed = true;
          break;
        }
        body_size = static_cast<long>(buffer.size() - buffer.find("\r\n\r\n") - 4);
        if (measuring) mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
      ::close(fd);
      std::lock_guard lock(merge);
      latencies_ms.insert(latencies_ms.end(), mine.begin(), mine.end());
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // warm-up
  measuring = true;
  const auto started = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  measuring = false;
  const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  stop = true;
  for (auto& t : clients) t.join();
  server->stop();
  std::filesystem::remove_all(dir);
  if (failed || latencies_ms.empty()) {
    std::cerr << "requests failed\n";
    return 1;
  }

  std::sort(latencies_ms.begin(), latencies_ms.end());
  auto at = [&](double q) { return latencies_ms[static_cast<std::size_t>(q * (latencies_ms.size() - 1))]; };
  std::cout << "GET /api/pdv, demo store + " << kExtraComandas << " open comandas, " << connections
            << " connections, " << seconds << " s: " << static_cast<long>(latencies_ms.size() / elapsed)
            << " req/s, median " << at(0.5) << " ms, p99 " << at(0.99) << " ms, max " << latencies_ms.back()
            << " ms, answer " << body_size.load() << " bytes\n";
  return 0;
}
