// Venue and catalogue records: the JSON the front end reads for arenas,
// courts, service tables, categories, menu banners, stock movements and
// bookings, each mapped from one row.
//
// A mapper gives the record or the store's column error of the first member
// that cannot be read; the few lenient members (the arena's Mercado Pago
// fields, a booking's start minute, duration minutes and students) take a
// default instead. Mappers of SELECT * rows read by column name; the others
// read by position in the column order of their statement (given below).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "store/record_fields.h"
#include "store/row_reader.h"

namespace kv {

// Column lists the positional mappers expect.
inline constexpr std::string_view kCourtColumns =
    "id, arena_id, name, sport, hourly_rate, covered, active, sort_order, created_at";
inline constexpr std::string_view kTableColumns =
    "id, arena_id, number, qr_token, label, area, capacity, active, created_at";
inline constexpr std::string_view kCategoryColumns = "id, arena_id, name, destination, sort_order";
inline constexpr std::string_view kMenuBannerColumns =
    "id, arena_id, title, subtitle, image_url, active, sort_order, created_at";
inline constexpr std::string_view kMenuBannerPublicColumns = "id, title, subtitle, image_url, active";
inline constexpr std::string_view kStockMovementColumns =
    "id, product_id, delta, reason, reference_id, notes, created_at";

// ArenaRecord from a whole arenas row.
Result<nlohmann::json> arena_row_to_json(const sql::Row& row);
// CourtRecord from the columns of kCourtColumns.
Result<nlohmann::json> court_row_to_json(const sql::Row& row);
// ArenaTableRecord from the columns of kTableColumns.
Result<nlohmann::json> table_row_to_json(const sql::Row& row);
// CategoryRecord from the columns of kCategoryColumns.
Result<nlohmann::json> category_row_to_json(const sql::Row& row);

// MenuBannerRecord from kMenuBannerColumns; the menu form from kMenuBannerPublicColumns.
Result<nlohmann::json> menu_banner_row_to_json(const sql::Row& row);
Result<nlohmann::json> menu_banner_public_row_to_json(const sql::Row& row);
// StockMovementRecord from kStockMovementColumns.
Result<nlohmann::json> stock_movement_row_to_json(const sql::Row& row);
// BookingRecord from a whole bookings row; `courts` gives `court`.
Result<nlohmann::json> booking_row_to_json(const sql::Row& row, const RecordIndex& courts);

// Minutes of a booking's whole-hour duration; none when they do not fit a
// signed 64-bit integer, which makes such an hour count malformed.
std::optional<int64_t> booking_duration_minutes(int64_t duration_hours);

// Single-row reads with a statement the caller prepared: the record, no row,
// the parameter-count error or the mapper's error.
Result<nlohmann::json> query_booking_record(sql::Statement& st, const Params& params,
                                            const RecordIndex& courts);

}  // namespace kv
