// Records read one row at a time: the cash register shift
// (CashRegisterRecord), the comanda linked to a booking
// (BookingOrderSummary), the table of a comanda (TableSummary), a staff user
// (StaffUserRecord, never with the password hash) and a staff user's open
// time-clock entry.
//
// Every read binds its parameters, steps once and maps the first row; no row
// is the store's NoRows error ("Query returned no rows"), which the caller
// reads as it needs (no open shift, no table, unknown user...).
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "store/record_fields.h"
#include "store/row_reader.h"

namespace kv {

inline constexpr std::string_view kOpenCashRegisterSql =
    "SELECT * FROM cash_registers WHERE arena_id = ?1 AND status = 'ABERTO' "
    "ORDER BY opened_at DESC LIMIT 1";
inline constexpr std::string_view kLatestCashRegisterSql =
    "SELECT * FROM cash_registers WHERE arena_id = ?1 ORDER BY opened_at DESC LIMIT 1";
inline constexpr std::string_view kCashRegisterByIdSql = "SELECT * FROM cash_registers WHERE id = ?1";
inline constexpr std::string_view kBookingOrderSummarySql =
    "SELECT id, code, table_id, status FROM orders WHERE id = ?1";
inline constexpr std::string_view kTableSummarySql =
    "SELECT number, label, area FROM tables_map WHERE id = ?1";
inline constexpr std::string_view kStaffUserRecordSql =
    "SELECT id, arena_id, name, username, role, phone, document, notes, active, created_at, "
    "updated_at FROM staff_users WHERE id = ?1 AND arena_id = ?2";
// The staff list reads the same eleven columns for every user of an arena.
inline constexpr std::string_view kStaffUserColumns =
    "id, arena_id, name, username, role, phone, document, notes, active, created_at, updated_at";
inline constexpr std::string_view kOpenTimeClockSql =
    "SELECT id, clock_in_at, notes FROM staff_time_clocks WHERE staff_user_id = ?1 "
    "AND clock_out_at IS NULL ORDER BY clock_in_at DESC LIMIT 1";

// Mappers.
// CashRegisterRecord from a whole cash_registers row; with_arena_id false
// leaves out arenaId (the answer of closing a shift).
Result<nlohmann::json> cash_register_row_to_json(const sql::Row& row, bool with_arena_id = true);
// BookingOrderSummary from id, code, table_id, status; `tables` gives `table`.
Result<nlohmann::json> booking_order_summary_row_to_json(const sql::Row& row, const RecordIndex& tables);
// TableSummary from number, label, area.
Result<nlohmann::json> table_summary_row_to_json(const sql::Row& row);
// StaffUserRecord from the columns of kStaffUserColumns.
Result<nlohmann::json> staff_user_row_to_json(const sql::Row& row);
// The open time-clock entry from id, clock_in_at, notes.
Result<nlohmann::json> open_time_clock_row_to_json(const sql::Row& row);

// Reads with a statement the caller prepared.
// The register of query_cash_register_record's first statement and of
// load_open_cash_register.
Result<nlohmann::json> query_cash_register_row(sql::Statement& st, const Params& params);
// The register read by id, without arenaId.
Result<nlohmann::json> query_cash_register_row_without_arena(sql::Statement& st, const Params& params);
Result<nlohmann::json> query_booking_order_summary(sql::Statement& st, const Params& params,
                                                   const RecordIndex& tables);
Result<nlohmann::json> query_table_number_label_area(sql::Statement& st, const Params& params);
Result<nlohmann::json> query_staff_user_record(sql::Statement& st, const Params& params);
Result<nlohmann::json> query_open_time_clock(sql::Statement& st, const Params& params);

// The arena's current register: the open shift, else the newest shift
// (the second statement runs only when the first finds no row). No shift at
// all is the NoRows error; any other error of the first read is passed on.
Result<nlohmann::json> query_cash_register_record(sql::Connection& conn, const std::string& arena_id);

}  // namespace kv
