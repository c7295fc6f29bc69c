// Named single-row reads: one question, one answer.
//
// A single-row read gives the value, the no-row outcome (Error kind NoRows,
// "Query returned no rows") or the store's error; what no row means is the
// caller's to decide. Reading column 0 as text fails when it holds NULL or a
// number, even though a row exists. collect_text_column reads column 0 of
// every row instead and leaves out the rows it cannot read.
//
// The text readers are TupleReaders (store/row_reader.h): call them with a
// connection or with a statement prepared from their `.sql`, and the values
// in order. All of these run on a connection whose store lock the caller
// already holds, inside its transaction when it has one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/record_fields.h"
#include "store/row_reader.h"
#include "store/row_readers.h"

namespace kv {

// Binds, steps once and returns column 0 of the first row as text.
Result<std::string> query_text_value(sql::Statement& st, const Params& params);
// Prepares sql and runs query_text_value; a failure to prepare is the error.
Result<std::string> query_one(sql::Connection& conn, std::string_view sql, const Params& params = {});

// Column 0 of every row as text, in row order. A row whose column is not
// text is left out; a failing step ends the walk with what was collected.
std::vector<std::string> collect_text_column(sql::Statement& st, const Params& params);
// The same on a statement it prepares; a failure to prepare is the error.
Result<std::vector<std::string>> collect_text_column(sql::Connection& conn, std::string_view sql,
                                                     const Params& params);

using TextReader = TupleReader<std::string, std::string>;

// ---- column 0 as text ----
inline constexpr TextReader query_current_staff_id{
    "SELECT value FROM sync_meta WHERE key = 'current_staff_id'"};
inline constexpr TextReader query_active_arena_meta{
    "SELECT value FROM sync_meta WHERE key = 'active_arena_id'"};
inline constexpr TextReader query_latest_arena_id{
    "SELECT id FROM arenas ORDER BY updated_at DESC, created_at ASC LIMIT 1"};
// (key)
inline constexpr TextReader query_sync_meta_row{"SELECT value FROM sync_meta WHERE key = ?1"};
inline constexpr TextReader query_first_arena_id{"SELECT id FROM arenas LIMIT 1"};
inline constexpr TextReader query_current_staff_username{
    "SELECT u.username FROM staff_users u JOIN sync_meta m ON m.key = 'current_staff_id' "
    "AND m.value = u.id LIMIT 1"};
// (arena id, username)
inline constexpr TextReader query_active_staff_id_by_username{
    "SELECT id FROM staff_users WHERE arena_id = ?1 AND username = ?2 AND active = 1 LIMIT 1"};
// (staff id)
inline constexpr TextReader query_active_staff_name{
    "SELECT name FROM staff_users WHERE id = ?1 AND active = 1"};
// (staff id)
inline constexpr TextReader query_active_staff_role{
    "SELECT role FROM staff_users WHERE id = ?1 AND active = 1"};
// (arena id)
inline constexpr TextReader query_open_register_id{
    "SELECT id FROM cash_registers WHERE arena_id = ?1 AND status = 'ABERTO' LIMIT 1"};
// (arena id, table number)
inline constexpr TextReader find_table_id_by_number{
    "SELECT id FROM tables_map WHERE arena_id = ?1 AND number = ?2 AND active = 1"};
// (arena id, table id)
inline constexpr TextReader find_open_order_id_of_table{
    "SELECT id FROM orders WHERE arena_id = ?1 AND table_id = ?2 AND status = 'ABERTA' LIMIT 1"};
// (arena id, table number)
inline constexpr TextReader query_table_label_by_number{
    "SELECT label FROM tables_map WHERE arena_id = ?1 AND number = ?2"};
// (order id)
inline constexpr TextReader query_order_table_token{
    "SELECT t.qr_token FROM orders o JOIN tables_map t ON t.id = o.table_id WHERE o.id = ?1 "
    "AND t.qr_token IS NOT NULL AND t.qr_token != ''"};
// (staff id) -> the role of an ACTIVE user: a deactivated user's role must
// not unlock the owner's price change.
inline constexpr TextReader query_staff_role_for_booking{
    "SELECT role FROM staff_users WHERE id = ?1 AND active = 1"};
// (barcode)
inline constexpr TextReader query_cosmos_cache_payload{
    "SELECT payload_json FROM cosmos_cache WHERE gtin = ?1"};
// (arena id)
inline constexpr TextReader query_first_table_token{
    "SELECT qr_token FROM tables_map WHERE arena_id = ?1 AND active = 1 ORDER BY number ASC LIMIT 1"};
// (arena id)
inline constexpr TextReader query_open_register_for_opening{
    "SELECT id FROM cash_registers WHERE arena_id = ?1 AND status = 'ABERTO' LIMIT 1"};
// (staff id)
inline constexpr TextReader query_staff_role_for_delete{"SELECT role FROM staff_users WHERE id = ?1"};
// (arena id, lower-case username)
inline constexpr TextReader query_staff_id_by_username{
    "SELECT id FROM staff_users WHERE arena_id = ?1 AND lower(username) = ?2 LIMIT 1"};
// (arena id, lower-case username, staff id)
inline constexpr TextReader find_username_taken_by_other{
    "SELECT id FROM staff_users WHERE arena_id = ?1 AND lower(username) = ?2 AND id != ?3"};

// ---- whole rows ----
inline constexpr std::string_view kFirstArenaRecordSql =
    "SELECT * FROM arenas ORDER BY created_at ASC LIMIT 1";
inline constexpr std::string_view kProductByBarcodeSql =
    "SELECT * FROM products WHERE arena_id = ?1 AND barcode = ?2 LIMIT 1";
inline constexpr std::string_view kProductByIdSql = "SELECT * FROM products WHERE id = ?1";
inline constexpr std::string_view kBookingByIdSql = "SELECT * FROM bookings WHERE id = ?1";

// The oldest arena as ArenaRecord.
Result<nlohmann::json> query_first_arena_record(sql::Connection& conn);
// ProductRecord (public form) of the arena's product with that barcode.
Result<nlohmann::json> query_product_by_barcode(sql::Connection& conn, const std::string& arena_id,
                                                const std::string& barcode, const RecordIndex& categories);
// ProductRecord by id, public form / stored form.
Result<nlohmann::json> load_product_public(sql::Connection& conn, const std::string& product_id,
                                           const RecordIndex& categories);
Result<nlohmann::json> load_product_raw(sql::Connection& conn, const std::string& product_id,
                                        const RecordIndex& categories);
// BookingRecord by id.
Result<nlohmann::json> load_booking_by_id(sql::Connection& conn, const std::string& booking_id,
                                          const RecordIndex& courts);
// CashRegisterRecord by id, without arenaId.
Result<nlohmann::json> load_cash_register_by_id(sql::Connection& conn, const std::string& register_id);
// The arena's open CashRegisterRecord (newest opened first).
Result<nlohmann::json> load_open_cash_register(sql::Connection& conn, const std::string& arena_id);
Result<OpenOrderOfTable> load_open_order_of_table(sql::Connection& conn, const std::string& arena_id,
                                                  const std::string& table_id);
Result<ProductSaleFields> load_product_sale_fields(sql::Connection& conn, const std::string& product_id,
                                                   const std::string& arena_id);
Result<BookingCourtSlot> load_booking_court_slot(sql::Connection& conn, const std::string& booking_id);
Result<int64_t> load_product_track_stock(sql::Connection& conn, const std::string& product_id);
// Comandas of the arena closed in [start, end) (RFC 3339 texts).
Result<int64_t> count_closed_orders_between(sql::Connection& conn, const std::string& arena_id,
                                            const std::string& start, const std::string& end);

// A print station's stored settings, with the station asked for.
struct PrintStationRow {
  std::string printer;
  std::optional<std::string> enabled_since;
  std::optional<std::string> last_error;
  std::string station;
};
inline constexpr std::string_view kPrintStationRowSql =
    "SELECT printer, enabled_since, last_error FROM local_print_stations WHERE workspace = ?1 "
    "AND station = ?2";
// (workspace, station) on a statement prepared from kPrintStationRowSql.
Result<PrintStationRow> query_print_station_row(sql::Statement& st, const std::string& workspace,
                                                const std::string& station);

}  // namespace kv
