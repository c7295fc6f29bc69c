// Shared list loaders: the active arena as a record, an arena's courts,
// tables and categories, and a comanda's items, bookings and payments.
//
// Each runs on the connection the calling body already holds, prepares its
// statement, binds its parameters and maps every row. A row that fails to
// map is left out and the walk goes on; a failing step ends the walk with the
// rows mapped so far. Only a failure to prepare or start the statement is an
// error, with the database's message as its text.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/record_fields.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

// Records in statement order, and each record with a text "id" by that id
// (a later duplicate id replaces the earlier one in the index only).
struct KeyedList {
  std::vector<nlohmann::json> list;
  RecordIndex by_id;
};

// ArenaRecord of the active arena. The active-arena error text is passed on;
// no row is "Query returned no rows".
Result<nlohmann::json> load_active_arena(sql::Connection& conn);

Result<KeyedList> list_courts(sql::Connection& conn, const std::string& arena_id, bool only_active);
Result<KeyedList> list_tables(sql::Connection& conn, const std::string& arena_id, bool only_active);
Result<KeyedList> list_categories(sql::Connection& conn, const std::string& arena_id);

// OrderItemRecords of a comanda, oldest first.
Result<std::vector<nlohmann::json>> list_order_items(sql::Connection& conn, const std::string& order_id);
// BookingRecords of a comanda by start hour; `courts` gives each `court`.
Result<std::vector<nlohmann::json>> list_order_bookings(sql::Connection& conn, const std::string& order_id,
                                                        const RecordIndex& courts);
// PaymentRecords of a comanda, oldest first.
Result<std::vector<nlohmann::json>> list_order_payments(sql::Connection& conn,
                                                        const std::string& order_id);

// The same three reads of a comanda on statements prepared once, for callers
// that read many comandas in one go (the point-of-sale snapshot).
class OrderListReader {
 public:
  static Result<OrderListReader> prepare(sql::Connection& conn);
  Result<std::vector<nlohmann::json>> items(const std::string& order_id);
  Result<std::vector<nlohmann::json>> bookings(const std::string& order_id, const RecordIndex& courts);
  Result<std::vector<nlohmann::json>> payments(const std::string& order_id);

 private:
  sql::Statement items_, bookings_, payments_;
};

// Walks every row of a prepared statement through `mapper`, leaving out the
// rows that fail to map. Only a bind failure (wrong parameter count) is an error.
Result<std::vector<nlohmann::json>> map_rows_leniently(
    sql::Statement& st, const std::vector<sql::Param>& params,
    const std::function<Result<nlohmann::json>(const sql::Row&)>& mapper);

}  // namespace kv
