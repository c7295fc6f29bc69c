/*
 * Implements the named reads. Most are thin wrappers that prepare a statement from a fixed SQL
 * text and pass it, with the caller's values, to a row reader from the record files. Each returns
 * the decoded value, the reader's NoRows outcome, or the prepare or step error.
 * collect_text_column is the one read that walks every row, and it never reports a step error.
 */
#include "store/value_readers.h"

#include "store/product_records.h"
#include "store/register_staff_records.h"
#include "store/venue_records.h"

namespace kv {

using nlohmann::json;

Result<std::string> query_text_value(sql::Statement& st, const Params& params) {
  // The reader runs on the caller's prepared statement, so its own SQL text is left empty.
  return TextReader{""}(st, params);
}

Result<std::string> query_one(sql::Connection& conn, std::string_view sql, const Params& params) {
  return TextReader{sql}(conn, params);
}

std::vector<std::string> collect_text_column(sql::Statement& st, const Params& params) {
  std::vector<std::string> out;
  // A bind failure gives an empty list rather than an error; the statement is reset on this path
  // and on the normal end alike.
  if (!st.bind(params)) {
    st.reset();
    return out;
  }
  for (;;) {
    auto has = st.step();
    // An error and false (no more rows) both end the loop and are not told apart, so a failing
    // step looks like the end of the results.
    if (!has || !*has) break;
    auto text = st.row().get<std::string>(0);
    // A row whose column 0 cannot be read as text, such as NULL or a number, is skipped without a
    // trace.
    if (text) out.push_back(std::move(text).value());
  }
  st.reset();
  return out;
}

Result<std::vector<std::string>> collect_text_column(sql::Connection& conn, std::string_view sql,
                                                     const Params& params) {
  auto st = conn.prepare(sql);
  if (!st) return st.error();
  return collect_text_column(*st, params);
}

Result<json> query_first_arena_record(sql::Connection& conn) {
  return query_one_as<json>(conn, kFirstArenaRecordSql, {}, &arena_row_to_json);
}

namespace {

Result<json> product_read(sql::Connection& conn, std::string_view sql, const Params& params,
                          const RecordIndex& categories, bool public_form) {
  auto st = conn.prepare(sql);
  if (!st) return st.error();
  // The same statement and categories index serve both forms; public_form picks the public reader
  // or the stored one.
  return public_form ? query_product_public(*st, params, categories)
                     : query_product_raw(*st, params, categories);
}

}  // namespace

Result<json> query_product_by_barcode(sql::Connection& conn, const std::string& arena_id,
                                      const std::string& barcode, const RecordIndex& categories) {
  return product_read(conn, kProductByBarcodeSql, {arena_id, barcode}, categories, true);
}

Result<json> load_product_public(sql::Connection& conn, const std::string& product_id,
                                 const RecordIndex& categories) {
  return product_read(conn, kProductByIdSql, {product_id}, categories, true);
}

Result<json> load_product_raw(sql::Connection& conn, const std::string& product_id,
                              const RecordIndex& categories) {
  return product_read(conn, kProductByIdSql, {product_id}, categories, false);
}

Result<json> load_booking_by_id(sql::Connection& conn, const std::string& booking_id,
                                const RecordIndex& courts) {
  auto st = conn.prepare(kBookingByIdSql);
  if (!st) return st.error();
  return query_booking_record(*st, {booking_id}, courts);
}

Result<json> load_cash_register_by_id(sql::Connection& conn, const std::string& register_id) {
  auto st = conn.prepare(kCashRegisterByIdSql);
  if (!st) return st.error();
  return query_cash_register_row_without_arena(*st, {register_id});
}

Result<json> load_open_cash_register(sql::Connection& conn, const std::string& arena_id) {
  auto st = conn.prepare(kOpenCashRegisterSql);
  if (!st) return st.error();
  return query_cash_register_row(*st, {arena_id});
}

Result<OpenOrderOfTable> load_open_order_of_table(sql::Connection& conn, const std::string& arena_id,
                                                  const std::string& table_id) {
  return query_open_order_of_table(conn, {arena_id, table_id});
}

Result<ProductSaleFields> load_product_sale_fields(sql::Connection& conn, const std::string& product_id,
                                                   const std::string& arena_id) {
  return query_product_sale_fields(conn, {product_id, arena_id});
}

Result<BookingCourtSlot> load_booking_court_slot(sql::Connection& conn, const std::string& booking_id) {
  return query_booking_court_slot(conn, {booking_id});
}

Result<int64_t> load_product_track_stock(sql::Connection& conn, const std::string& product_id) {
  return query_product_track_stock(conn, {product_id});
}

Result<int64_t> count_closed_orders_between(sql::Connection& conn, const std::string& arena_id,
                                            const std::string& start, const std::string& end) {
  return query_closed_order_count(conn, {arena_id, start, end});
}

Result<PrintStationRow> query_print_station_row(sql::Statement& st, const std::string& workspace,
                                                const std::string& station) {
  using Reader = TupleReader<std::tuple<std::string, std::optional<std::string>, std::optional<std::string>>,
                             std::string, std::optional<std::string>, std::optional<std::string>>;
  // KV_ASSIGN returns the reader's error at once, including the NoRows outcome when the station
  // has no row.
  KV_ASSIGN(auto cols, Reader{""}(st, {workspace, station}));
  auto& [printer, enabled_since, last_error] = cols;
  // station is copied from the argument, not read from the row, since the SELECT returns only the
  // three settings columns.
  return PrintStationRow{std::move(printer), std::move(enabled_since), std::move(last_error), station};
}

}  // namespace kv
