/*
 * Maps single rows of cash_registers, orders, tables_map, staff_users and staff_time_clocks to
 * records through RecordFields, and wraps each mapper in query_row_as for statements the caller
 * prepared. The cash register mapper reads columns by name. The others read by position, so their
 * order must match the SELECT lists in the header. query_cash_register_record chains two one-shot
 * queries and falls back to the second only on no rows.
 */
#include "store/register_staff_records.h"

namespace kv {

using nlohmann::json;

Result<json> cash_register_row_to_json(const sql::Row& row, bool with_arena_id) {
  RecordFields f(row);
  f.text("id", "id");
  // When with_arena_id is false, arena_id is never read, so a bad value there cannot fail the
  // record.
  if (with_arena_id) f.text("arenaId", "arena_id");
  f.text("status", "status")
      .integer("openingCents", "opening_cents")
      .integer_or_null("closingCents", "closing_cents")
      .text("notes", "notes")
      .text("openedAt", "opened_at")
      .text_or_null("closedAt", "closed_at");
  return f.finish();
}

Result<json> booking_order_summary_row_to_json(const sql::Row& row, const RecordIndex& tables) {
  RecordFields f(row);
  // Positions 0 to 3 follow the column order of kBookingOrderSummarySql.
  f.text("id", 0).integer("code", 1);
  auto table_id = f.read_text_or_null(2);
  if (table_id) f.set("tableId", *table_id ? json(**table_id) : json(nullptr));
  f.text("status", 3);
  // Dereferencing table_id is sound only here: not failed means the read above produced a value. A
  // NULL table id or one absent from `tables` gives a null table.
  if (!f.failed()) f.set("table", record_for(tables, *table_id));
  return f.finish();
}

Result<json> table_summary_row_to_json(const sql::Row& row) {
  RecordFields f(row);
  f.integer("number", 0).text("label", 1).text("area", 2);
  return f.finish();
}

Result<json> staff_user_row_to_json(const sql::Row& row) {
  RecordFields f(row);
  // Positions 0 to 10 follow kStaffUserColumns. A reordered column list would put values under the
  // wrong members or fail on the storage class.
  f.text("id", 0)
      .text("arenaId", 1)
      .text("name", 2)
      .text("username", 3)
      .text("role", 4)
      .text("phone", 5)
      .text("document", 6)
      .text("notes", 7)
      .boolean("active", 8)
      .text("createdAt", 9)
      .text("updatedAt", 10);
  return f.finish();
}

Result<json> open_time_clock_row_to_json(const sql::Row& row) {
  RecordFields f(row);
  f.text("id", 0).text("clockInAt", 1).text("notes", 2);
  return f.finish();
}

Result<json> query_cash_register_row(sql::Statement& st, const Params& params) {
  // A lambda is needed because a pointer to cash_register_row_to_json drops its default argument.
  return query_row_as<json>(st, params, [](const sql::Row& row) { return cash_register_row_to_json(row); });
}

Result<json> query_cash_register_row_without_arena(sql::Statement& st, const Params& params) {
  return query_row_as<json>(st, params,
                            [](const sql::Row& row) { return cash_register_row_to_json(row, false); });
}

Result<json> query_booking_order_summary(sql::Statement& st, const Params& params,
                                         const RecordIndex& tables) {
  return query_row_as<json>(
      st, params, [&](const sql::Row& row) { return booking_order_summary_row_to_json(row, tables); });
}

Result<json> query_table_number_label_area(sql::Statement& st, const Params& params) {
  return query_row_as<json>(st, params, &table_summary_row_to_json);
}

Result<json> query_staff_user_record(sql::Statement& st, const Params& params) {
  return query_row_as<json>(st, params, &staff_user_row_to_json);
}

Result<json> query_open_time_clock(sql::Statement& st, const Params& params) {
  return query_row_as<json>(st, params, &open_time_clock_row_to_json);
}

Result<json> query_cash_register_record(sql::Connection& conn, const std::string& arena_id) {
  auto mapper = [](const sql::Row& row) { return cash_register_row_to_json(row); };
  auto open = query_one_as<json>(conn, kOpenCashRegisterSql, {arena_id}, mapper);
  // The first result is returned as it is when it found the open shift or failed for any reason
  // other than no rows. Only when no shift is open does the newest shift of any status get read.
  if (open.ok() || !open.error().no_rows()) return open;
  return query_one_as<json>(conn, kLatestCashRegisterSql, {arena_id}, mapper);
}

}  // namespace kv
