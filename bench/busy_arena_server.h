// What the benchmarks on a busy arena's month share: a fresh store filled
// with the month (tests/support/busy_arena.h), the product they sell, and
// every route of the program served on a free loopback port, and timing
// requests on one connection.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "loopback_bench_server.h"
#include "shell/app/local_router.h"
#include "shell/realtime/realtime_hub.h"
#include "support/busy_arena.h"
#include "sync/sync_state.h"

namespace kv::bench {

struct BusyArenaStore {
  LocalDb db;
  test::BusyArenaFacts facts;
  std::string product_id;  // a stock-tracked product of the bar
};

// A fresh store in `dir` filled with the month; none (after printing why)
// on a failure.
inline std::optional<BusyArenaStore> open_busy_arena(const std::filesystem::path& dir) {
  auto opened = open_fresh_store(dir);
  if (!opened) return std::nullopt;
  BusyArenaStore out;
  out.db = *opened;
  auto filled = out.db.with([](sql::Connection& c) { return test::fill_busy_arena(c); });
  if (!filled) {
    std::cerr << filled.error().message << '\n';
    return std::nullopt;
  }
  out.facts = *filled;
  auto product = out.db.with([](sql::Connection& c) {
    return c.query_row<std::string>("SELECT id FROM products WHERE name = 'Heineken Long Neck 330ml'", {},
                                    [](const sql::Row& r) { return r.get<std::string>(0); });
  });
  if (!product) {
    std::cerr << product.error().message << '\n';
    return std::nullopt;
  }
  out.product_id = *product;
  return out;
}

// Every route of the program on the store, as the program serves them.
inline std::unique_ptr<LocalServer> serve_program(const LocalDb& db) {
  ApiState state;
  state.db = db;
  state.hub = create_realtime_hub();
  state.sync = new_sync_state(db, state.hub);
  state.wake_sync = [] {};
  return serve_on_loopback(build_local_router(), state);
}

inline double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Times `runs` requests on one connection, after `unmeasured` ones; empty
// on a failure (after printing the answer).
inline std::vector<double> time_requests(int port, const std::string& request, int runs, int unmeasured = 0) {
  std::vector<double> out;
  int fd = connect_loopback(port);
  if (fd < 0) return out;
  std::string buffer;
  for (int i = 0; i < runs + unmeasured; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const int status = exchange(fd, request, buffer);
    if (status < 200 || status > 299) {
      std::cerr << "status " << status << ": " << buffer.substr(0, 300) << '\n';
      out.clear();
      break;
    }
    if (i >= unmeasured) out.push_back(ms_since(start));
  }
  ::close(fd);
  return out;
}

}  // namespace kv::bench
