// A month of a busy arena written into a store: the data that the reports,
// the point-of-sale snapshot and the writes must stay fast on, for tests and
// benchmarks.
//
// fill_busy_arena adds to an open demo store (its arena, courts, tables and
// products): staff accounts, the month's comandas with their lines, stock
// movements and payments, court bookings around the month, financial entries,
// time-clock entries and one closed cash register per past day. The month
// ends today (kv::now(), America/Sao_Paulo), and today is its busiest day;
// some of today's comandas stay open. Everything comes from a seeded
// generator, ids and times included: the same shape on the same day gives
// the same rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/result.h"
#include "store/sqlite.h"

namespace kv::test {

struct BusyArenaShape {
  int comandas = 9000;
  int items = 36000;
  int payments = 12000;
  int staff = 20;  // accounts of the arena in all, the demo ones included
  int bookings = 5000;
  int finance_entries = 2000;
  int open_comandas = 40;  // of today's, left open
  int days = 30;
  std::uint32_t seed = 20240601;

  // The same month with every count multiplied by `factor` (at least one of
  // each; the days and the staff stay).
  BusyArenaShape scaled(double factor) const;
};

struct BusyArenaFacts {
  std::string arena_id;
  std::string first_day, today;  // the month, "%Y-%m-%d"
  std::vector<std::string> staff_ids;
  std::vector<std::string> open_order_ids;
};

// Writes the month in one transaction on `conn` (the store's writer).
Result<BusyArenaFacts> fill_busy_arena(sql::Connection& conn, const BusyArenaShape& shape = {});

}  // namespace kv::test
