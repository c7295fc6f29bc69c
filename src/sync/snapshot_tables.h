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
  OptId,      // JSON string that is not blank, else NULL (the id of another row)
  Int,        // JSON integer fitting int64, else 0
  Hours,      // Int whose minutes also fit int64, else 0 (a booking's duration)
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
  // INSERT OR REPLACE; INSERT OR IGNORE for stock movements; for order items
  // an upsert that keeps the booking a line records when none is given.
  std::string insert_sql;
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

// One DELETE per business table, in that order, removing the rows of every
// arena but ?1; stock movements, order items and payments go with the
// product or order they belong to.
const std::vector<std::string>& other_arena_row_deletes();

// The parameters of one element, in column order.
std::vector<sql::Param> snapshot_row_params(const SnapshotTable& table, const nlohmann::json& element);

}  // namespace kv
