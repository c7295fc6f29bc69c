// The store's tuple readers: one statement, one row, typed columns.
//
// Each reader is a TupleReader (store/row_reader.h): call it with a
// connection (it prepares its own SQL) or with a statement prepared from its
// `.sql`, plus the parameters in order (every parameter is a text). It gives
// the row's columns, the no-row outcome (Error kind NoRows, "Query returned no
// rows") or the store's error; nothing is swallowed here. Aggregate statements
// (COUNT, COALESCE of SUM or MAX) always give one row.
//
//   KV_ASSIGN(int64_t n, query_arena_count(conn));
//   auto row = query_order_status_arena(conn, {order_id});
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "store/row_reader.h"

namespace kv {

// ---- row shapes (fields in column order) ----

struct ProductImageData {
  std::optional<std::string> image_url;
  std::string updated_at;
};

struct StaffCredentials {
  std::string arena_id, name, username, password_hash, role, phone, document, notes;
  int64_t active = 0;
};

struct StaffUserForUpdate {
  std::string name, username, password_hash, role, phone, document, notes;
  int64_t active = 0;
};

struct StaffUserById {
  std::string id, arena_id, name, username, role, phone, document;
  int64_t active = 0;
};

struct OrderForUpdate {
  std::string customer_name, customer_phone, notes, status;
  std::optional<std::string> closed_at;
  int64_t code = 0;
  std::string arena_id;
  std::optional<std::string> table_id;
  std::string opened_at;
};

struct OpenClock {
  std::string id, clock_in_at, notes;
};

struct OrderStatusArena {
  std::string status, arena_id;
};

struct ArenaNameSlug {
  std::string name, slug;
};

struct MenuBannerFields {
  std::string title, subtitle;
  std::optional<std::string> image_url;
  int64_t active = 0;
};

struct PendingAlertForOpen {
  std::string kind, title;
  std::optional<int64_t> table_number;
  std::string table_label, customer_name;
};

struct LoginCandidate {
  std::string id, password_hash;
  int64_t active = 0;
};

struct CourtFields {
  std::string name, sport;
  int64_t hourly_rate = 0, covered = 0, active = 0;
};

struct OrderItemForStatus {
  std::string order_id;
  std::optional<std::string> product_id;
  int64_t quantity = 0;
  std::string kitchen_status;
};

struct OpenOrderOfTable {
  std::string id;
  int64_t code = 0;
  std::string customer_name, customer_phone, status, notes, opened_at;
  std::optional<std::string> closed_at;
  std::string updated_at;
};

struct BookingForUpdate {
  std::string status;
  int64_t paid = 0;
  std::string payment_method, notes, students_json, date;
};

struct OrderStatusCodeArena {
  std::string status;
  int64_t code = 0;
  std::string arena_id;
};

struct ProductSaleFields {
  std::string name;
  int64_t price_cents = 0;
  std::string destination;
  int64_t track_stock = 0, cost_cents = 0;
};

struct OrderDetailRow {
  std::string id;
  int64_t code = 0;
  std::optional<std::string> table_id;
  std::string customer_name, customer_phone, status, notes, opened_at;
  std::optional<std::string> closed_at;
};

struct BookingCourtSlot {
  std::string court_name;
  int64_t start_hour = 0, duration_hours = 0, price_cents = 0;
  std::string status;
  std::optional<int64_t> paid;  // none when the stored flag is not an integer
};

struct TableNumberToken {
  int64_t number = 0;
  std::optional<std::string> qr_token;
};

struct TableNumberLabel {
  int64_t number = 0;
  std::string label;
};

struct StaffItemTotals {
  int64_t total_cents = 0, quantity = 0;
};

struct StaffPaymentTotals {
  int64_t amount_cents = 0, count = 0;
};

using Text = std::string;
using OptText = std::optional<std::string>;
using Int = int64_t;
using OptInt = std::optional<int64_t>;

// ---- readers ----

// (arena id) -> the whole row as ArenaRecord through arena_row_to_json.
Result<nlohmann::json> query_arena_record(sql::Statement& st, const Params& params);
Result<nlohmann::json> query_arena_record(sql::Connection& conn, const std::string& arena_id);
inline constexpr std::string_view kQueryArenaRecordSql = "SELECT * FROM arenas WHERE id = ?1";

// (product id)
inline constexpr TupleReader<ProductImageData, OptText, Text> query_product_image_data{
    "SELECT image_url, updated_at FROM products WHERE id = ?1"};

// (staff id)
inline constexpr TupleReader<StaffCredentials, Text, Text, Text, Text, Text, Text, Text, Text, Int>
    query_staff_credentials{
        "SELECT arena_id, name, username, password_hash, role, phone, document, notes, active "
        "FROM staff_users WHERE id = ?1"};

// (staff id, arena id)
inline constexpr TupleReader<StaffUserForUpdate, Text, Text, Text, Text, Text, Text, Text, Int>
    query_staff_user_for_update{
        "SELECT name, username, password_hash, role, phone, document, notes, active "
        "FROM staff_users WHERE id = ?1 AND arena_id = ?2"};

// (staff id)
inline constexpr TupleReader<StaffUserById, Text, Text, Text, Text, Text, Text, Text, Int>
    query_staff_user_by_id{
        "SELECT id, arena_id, name, username, role, phone, document, active "
        "FROM staff_users WHERE id = ?1"};

// (order id)
inline constexpr TupleReader<OrderForUpdate, Text, Text, Text, Text, OptText, Int, Text, OptText, Text>
    query_order_for_update{
        "SELECT customer_name, customer_phone, notes, status, closed_at, code, arena_id, table_id, "
        "opened_at FROM orders WHERE id = ?1"};

// (arena id, staff id)
inline constexpr TupleReader<OpenClock, Text, Text, Text> query_open_clock_in_arena{
    "SELECT id, clock_in_at, notes FROM staff_time_clocks WHERE arena_id = ?1 AND staff_user_id = ?2 "
    "AND clock_out_at IS NULL ORDER BY clock_in_at DESC LIMIT 1"};

// (order id)
inline constexpr TupleReader<OrderStatusArena, Text, Text> query_order_status_arena{
    "SELECT status, arena_id FROM orders WHERE id = ?1"};

// (arena id)
inline constexpr TupleReader<ArenaNameSlug, Text, Text> query_arena_name_slug{
    "SELECT name, slug FROM arenas WHERE id = ?1 LIMIT 1"};

// (banner id)
inline constexpr TupleReader<MenuBannerFields, Text, Text, OptText, Int> query_menu_banner_fields{
    "SELECT title, subtitle, image_url, active FROM menu_banners WHERE id = ?1"};

// (alert id, arena id)
inline constexpr TupleReader<PendingAlertForOpen, Text, Text, OptInt, Text, Text>
    query_pending_alert_for_open{
        "SELECT kind, title, table_number, table_label, customer_name FROM table_alerts "
        "WHERE id = ?1 AND arena_id = ?2 AND status = 'PENDENTE'"};

// (arena id, lower-case user name)
inline constexpr TupleReader<LoginCandidate, Text, Text, Int> query_login_candidate{
    "SELECT id, password_hash, active FROM staff_users WHERE arena_id = ?1 AND lower(username) = ?2 "
    "LIMIT 1"};

// (court id)
inline constexpr TupleReader<CourtFields, Text, Text, Int, Int, Int> query_court_fields{
    "SELECT name, sport, hourly_rate, covered, active FROM courts WHERE id = ?1"};

// (item id)
inline constexpr TupleReader<OrderItemForStatus, Text, OptText, Int, Text> query_order_item_for_status{
    "SELECT order_id, product_id, quantity, kitchen_status FROM order_items WHERE id = ?1"};

// (arena id, table id)
inline constexpr TupleReader<OpenOrderOfTable, Text, Int, Text, Text, Text, Text, Text, OptText, Text>
    query_open_order_of_table{
        "SELECT id, code, customer_name, customer_phone, status, notes, opened_at, closed_at, "
        "updated_at FROM orders WHERE arena_id = ?1 AND table_id = ?2 AND status = 'ABERTA' LIMIT 1"};

// (booking id)
inline constexpr TupleReader<BookingForUpdate, Text, Int, Text, Text, Text, Text> query_booking_for_update{
    "SELECT status, paid, payment_method, notes, COALESCE(students_json, '[]'), date FROM bookings "
    "WHERE id = ?1"};

// (order id)
inline constexpr TupleReader<OrderStatusCodeArena, Text, Int, Text> query_order_status_code_arena{
    "SELECT status, code, arena_id FROM orders WHERE id = ?1"};

// (product id, arena id)
inline constexpr TupleReader<ProductSaleFields, Text, Int, Text, Int, Int> query_product_sale_fields{
    "SELECT name, price_cents, destination, track_stock, cost_cents FROM products "
    "WHERE id = ?1 AND arena_id = ?2"};

// (order id, arena id)
inline constexpr TupleReader<OrderDetailRow, Text, Int, OptText, Text, Text, Text, Text, Text, OptText>
    query_order_detail_row{
        "SELECT id, code, table_id, customer_name, customer_phone, status, notes, opened_at, closed_at "
        "FROM orders WHERE id = ?1 AND arena_id = ?2"};

// (booking id)
inline constexpr TupleReader<BookingCourtSlot, Text, Int, Int, Int, Text, OptInt> query_booking_court_slot{
    "SELECT c.name, b.start_hour, b.duration_hours, b.price_cents, b.status, "
    "CASE WHEN typeof(b.paid) = 'integer' THEN b.paid END FROM bookings b "
    "JOIN courts c ON c.id = b.court_id WHERE b.id = ?1"};

// (arena id)
inline constexpr TupleReader<TableNumberToken, Int, OptText> query_first_table_number_token{
    "SELECT number, qr_token FROM tables_map WHERE arena_id = ?1 AND active = 1 "
    "ORDER BY number ASC LIMIT 1"};

// (arena id, QR token)
inline constexpr TupleReader<TableNumberLabel, Int, Text> query_table_by_token{
    "SELECT number, label FROM tables_map WHERE arena_id = ?1 AND qr_token = ?2 AND active = 1"};

// (staff id, period start, period end)
inline constexpr TupleReader<StaffItemTotals, Int, Int> query_staff_item_totals{
    "SELECT COALESCE(SUM(total_cents), 0), COALESCE(SUM(quantity), 0) FROM order_items "
    "WHERE staff_user_id = ?1 AND kitchen_status != 'CANCELADO' AND created_at >= ?2 "
    "AND created_at < ?3"};

// (staff id, period start, period end)
inline constexpr TupleReader<StaffPaymentTotals, Int, Int> query_staff_payment_totals{
    "SELECT COALESCE(SUM(amount_cents), 0), COUNT(*) FROM payments WHERE staff_user_id = ?1 "
    "AND created_at >= ?2 AND created_at < ?3"};

// (workspace, station, current time text) -> true while the station waits out a retry.
inline constexpr TupleReader<bool, bool> query_print_station_backoff{
    "SELECT COALESCE(retry_after > ?3, 0) FROM local_print_stations WHERE workspace = ?1 "
    "AND station = ?2"};

// () -> number of queued outbox operations.
inline constexpr TupleReader<Int, Int> query_outbox_count_row{"SELECT COUNT(*) FROM sync_outbox"};

// () -> number of arenas.
inline constexpr TupleReader<Int, Int> query_arena_count{"SELECT COUNT(*) FROM arenas"};

// () -> the next comanda number, over the codes of every arena.
inline constexpr TupleReader<Int, Int> query_next_order_code{
    "SELECT COALESCE(MAX(code), 0) + 1 FROM orders"};

// (arena id, sport)
inline constexpr TupleReader<Int, Int> query_active_court_count_by_sport{
    "SELECT COUNT(*) FROM courts WHERE arena_id = ?1 AND sport = ?2 AND active = 1"};

// (arena id)
inline constexpr TupleReader<Int, Int> query_max_court_sort_order{
    "SELECT COALESCE(MAX(sort_order), 0) FROM courts WHERE arena_id = ?1"};

// (arena id, period start, period end)
inline constexpr TupleReader<Int, Int> query_closed_order_count{
    "SELECT COUNT(*) FROM orders WHERE arena_id = ?1 AND status = 'FECHADA' AND closed_at >= ?2 "
    "AND closed_at < ?3"};

// (arena id)
inline constexpr TupleReader<Int, Int> query_open_order_count{
    "SELECT COUNT(*) FROM orders WHERE arena_id = ?1 AND status = 'ABERTA'"};

// (product id)
inline constexpr TupleReader<Int, Int> query_product_track_stock{
    "SELECT track_stock FROM products WHERE id = ?1"};

// (staff id) -> active owners other than that user.
inline constexpr TupleReader<Int, Int> query_other_active_owner_count{
    "SELECT COUNT(*) FROM staff_users WHERE role = 'DONO' AND active = 1 AND id != ?1"};

// (arena id)
inline constexpr TupleReader<Int, Int> query_arena_exists_count{
    "SELECT COUNT(*) FROM arenas WHERE id = ?1"};

// (arena id, lower-case user name)
inline constexpr TupleReader<Int, Int> query_staff_username_count{
    "SELECT COUNT(*) FROM staff_users WHERE arena_id = ?1 AND lower(username) = ?2"};

}  // namespace kv
