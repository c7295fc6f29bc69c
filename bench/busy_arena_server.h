// What the benchmarks on a busy arena's month share: a fresh store filled
// with the month (tests/support/busy_arena.h), the product they sell, and
// every route of the program served on a free loopback port.
#pragma once

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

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

}  // namespace kv::bench
