// How each member of a remote snapshot maps onto a table of the local store.
//
// A snapshot is the arena object plus 14 lists of records. For each list: the
// table, the outbox entity whose pending operations protect a row (none:
// always written), whether local rows missing from the list are deleted, and
// the columns with the JSON member and reading rule of each.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/sqlite.h"

namespace kv {

enum class ColumnKind {
  Text,       // JSON string, else ""
  OptText,    // JSON string, else NULL
  Int,        // JSON integer fitting int64, else 0
  Hours,      // JSON integer whose count of minutes fits int64, else 0
  OptInt,     // JSON integer fitting int64, else NULL
  Flag,       // 1 only for JSON true
  LowerText,  // Text, lower-cased (usernames)
  JsonList,   // compact JSON of an array, else "[]" (itemsPaid)
  JsonAny,    // compact JSON of any present value, "[]" when missing (students)
};

struct SnapshotColumn {
  std::string member;  // JSON member name
  std::string column;  // its column
  ColumnKind kind;
};

struct SnapshotTable {
  std::string member;  // list member in the snapshot ("" for the arena)
  std::string table;
  std::string entity;  // outbox entity; empty: no pending check
  bool delete_missing = false;
  std::vector<SnapshotColumn> columns;
  std::string insert_sql;  // INSERT OR REPLACE (INSERT OR IGNORE for stock movements)
};

const SnapshotTable& arena_table();
const SnapshotTable& courts_table();
const SnapshotTable& tables_map_table();
const SnapshotTable& categories_table();
const SnapshotTable& products_table();
const SnapshotTable& menu_banners_table();
const SnapshotTable& orders_table();
const SnapshotTable& order_items_table();
const SnapshotTable& payments_table();
const SnapshotTable& bookings_table();
const SnapshotTable& cash_registers_table();
const SnapshotTable& financial_entries_table();
const SnapshotTable& stock_movements_table();
const SnapshotTable& table_alerts_table();
const SnapshotTable& staff_users_table();
const SnapshotTable& staff_time_clocks_table();

// The 16 business tables in the order an arena switch empties them.
const std::vector<std::string>& business_tables_wipe_order();

// The parameters of one element, in column order.
std::vector<sql::Param> snapshot_row_params(const SnapshotTable& table, const nlohmann::json& element);

}  // namespace kv
