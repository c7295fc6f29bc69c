/*
 * Loads lists of records by preparing an SQL statement, binding its parameters and turning each
 * row into JSON through a row mapper. load_list prepares a fresh statement on each call, and
 * load_keyed adds an index by text id. map_rows_leniently does the row walk for both of these and
 * for OrderListReader, whose statements are prepared once and reused. Rows whose mapping fails are
 * dropped rather than failing the list.
 */
#include "store/list_loaders.h"

#include <string_view>

#include "store/active_arena.h"
#include "store/order_records.h"
#include "store/row_readers.h"
#include "store/venue_records.h"

namespace kv {

using nlohmann::json;

namespace {

Result<std::vector<json>> load_list(sql::Connection& conn, std::string_view sql, const Params& params,
                                    const std::function<Result<json>(const sql::Row&)>& mapper) {
  auto st = conn.prepare(sql);
  if (!st) return st.error();
  return map_rows_leniently(*st, params, mapper);
}

// Takes a plain function pointer, so only mappers without captured state can be indexed. The by-id
// index holds copies of the records, not references into the list.
Result<KeyedList> load_keyed(sql::Connection& conn, std::string_view sql, const Params& params,
                             Result<json> (*mapper)(const sql::Row&)) {
  KV_ASSIGN(std::vector<json> list, load_list(conn, sql, params, mapper));
  KeyedList out;
  for (const json& record : list) {
    auto id = record.find("id");
    // Records without an "id", or with a non-text one, stay in the list but not in the index. A
    // repeated id overwrites the earlier index entry.
    if (id != record.end() && id->is_string()) out.by_id[id->get<std::string>()] = record;
  }
  // The list is moved only after indexing, since the loop reads it.
  out.list = std::move(list);
  return out;
}

}  // namespace

Result<std::vector<json>> map_rows_leniently(sql::Statement& st, const Params& params,
                                             const std::function<Result<json>(const sql::Row&)>& mapper) {
  auto bound = st.bind(params);
  if (!bound) return std::move(bound).error();
  std::vector<json> out;
  for (;;) {
    auto has = st.step();
    if (!has || !*has) break;  // a failing step ends the walk with what was read
    auto record = mapper(st.row());
    // A row whose mapper returns an error is dropped silently, and the walk continues with the
    // next row.
    if (record) out.push_back(std::move(record).value());
  }
  // Resetting leaves the statement ready to be bound again, which OrderListReader relies on for
  // each new comanda.
  st.reset();
  return out;
}

// Any error in resolving the active arena id is returned as it is, before the record query runs.
Result<json> load_active_arena(sql::Connection& conn) {
  KV_ASSIGN(std::string arena_id, resolve_active_arena_id(conn));
  return query_arena_record(conn, arena_id);
}

// The filter is a second SQL text rather than a bound flag, so each variant keeps its own fixed
// query. Both sort by sort_order.
Result<KeyedList> list_courts(sql::Connection& conn, const std::string& arena_id, bool only_active) {
  static constexpr std::string_view kAll =
      "SELECT id, arena_id, name, sport, hourly_rate, covered, active, sort_order, created_at "
      "FROM courts WHERE arena_id = ?1 ORDER BY sort_order ASC";
  static constexpr std::string_view kActive =
      "SELECT id, arena_id, name, sport, hourly_rate, covered, active, sort_order, created_at "
      "FROM courts WHERE arena_id = ?1 AND active = 1 ORDER BY sort_order ASC";
  return load_keyed(conn, only_active ? kActive : kAll, {arena_id}, &court_row_to_json);
}

Result<KeyedList> list_tables(sql::Connection& conn, const std::string& arena_id, bool only_active) {
  static constexpr std::string_view kAll =
      "SELECT id, arena_id, number, qr_token, label, area, capacity, active, created_at "
      "FROM tables_map WHERE arena_id = ?1 ORDER BY number ASC";
  static constexpr std::string_view kActive =
      "SELECT id, arena_id, number, qr_token, label, area, capacity, active, created_at "
      "FROM tables_map WHERE arena_id = ?1 AND active = 1 ORDER BY number ASC";
  return load_keyed(conn, only_active ? kActive : kAll, {arena_id}, &table_row_to_json);
}

Result<KeyedList> list_categories(sql::Connection& conn, const std::string& arena_id) {
  return load_keyed(conn,
                    "SELECT id, arena_id, name, destination, sort_order FROM categories "
                    "WHERE arena_id = ?1 ORDER BY sort_order ASC",
                    {arena_id}, &category_row_to_json);
}

namespace {
constexpr std::string_view kListOrderBookingsSql =
    "SELECT * FROM bookings WHERE order_id = ?1 ORDER BY start_hour ASC";
constexpr std::string_view kListOrderPaymentsSql =
    "SELECT * FROM payments WHERE order_id = ?1 ORDER BY created_at ASC";
}  // namespace

Result<std::vector<json>> list_order_items(sql::Connection& conn, const std::string& order_id) {
  return load_list(conn, kListOrderItemsSql, {order_id}, &order_item_row_to_json);
}

Result<std::vector<json>> list_order_bookings(sql::Connection& conn, const std::string& order_id,
                                              const RecordIndex& courts) {
  // The lambda borrows courts by reference, which holds because every row is mapped before
  // load_list returns.
  return load_list(conn, kListOrderBookingsSql, {order_id},
                   [&](const sql::Row& row) { return booking_row_to_json(row, courts); });
}

Result<std::vector<json>> list_order_payments(sql::Connection& conn, const std::string& order_id) {
  return load_list(conn, kListOrderPaymentsSql, {order_id}, &payment_row_to_json);
}

// Each statement is prepared once here on conn and reused by the three readers, with each call
// binding a new order id.
Result<OrderListReader> OrderListReader::prepare(sql::Connection& conn) {
  OrderListReader reader;
  KV_ASSIGN(reader.items_, conn.prepare(kListOrderItemsSql));
  KV_ASSIGN(reader.bookings_, conn.prepare(kListOrderBookingsSql));
  KV_ASSIGN(reader.payments_, conn.prepare(kListOrderPaymentsSql));
  return reader;
}

Result<std::vector<json>> OrderListReader::items(const std::string& order_id) {
  return map_rows_leniently(items_, {order_id}, &order_item_row_to_json);
}

Result<std::vector<json>> OrderListReader::bookings(const std::string& order_id, const RecordIndex& courts) {
  return map_rows_leniently(bookings_, {order_id},
                            [&](const sql::Row& row) { return booking_row_to_json(row, courts); });
}

Result<std::vector<json>> OrderListReader::payments(const std::string& order_id) {
  return map_rows_leniently(payments_, {order_id}, &payment_row_to_json);
}

}  // namespace kv
