/*
 * Converts rows of arenas, courts, tables, categories, menu banners, stock movements and bookings
 * into JSON records with camelCase keys. Each converter chains RecordFields calls and ends with
 * finish(), which gives the record or an error. Arenas and bookings are read by column name. The
 * others are read by position, so their SELECTs must keep that column order. Lenient reads are
 * used where a bad value should become a default instead of failing the record.
 */
#include "store/venue_records.h"

#include <optional>
#include <string>


namespace kv {

using nlohmann::json;

Result<json> arena_row_to_json(const sql::Row& row) {
  RecordFields f(row);
  f.text("id", "id")
      .text("name", "name")
      .text("slug", "slug")
      .text("city", "city")
      .text("address", "address")
      .text("phone", "phone")
      .text("pixKey", "pix_key")
      .text_or_null("receiptLogo", "receipt_logo")
      .integer("openHour", "open_hour")
      .integer("closeHour", "close_hour")
      .boolean("requireWaiterApproval", "require_waiter_approval");
  // Mercado Pago fields never fail the record: an unreadable value counts as
  // not connected / no account.
  const bool mp_connected = lenient_integer(row, "mp_connected").value_or(0) != 0;
  // mpEnabled always mirrors mpConnected; both come from the one column.
  f.set("mpConnected", mp_connected).set("mpEnabled", mp_connected);
  auto non_empty = [](std::optional<std::string> v) {
    // A missing, unreadable or empty value becomes JSON null, so an mp_email of "" is sent as
    // null.
    return v && !v->empty() ? json(std::move(*v)) : json(nullptr);
  };
  f.set("mpEmail", non_empty(lenient_text(row, "mp_email")))
      .set("mpNickname", non_empty(lenient_text(row, "mp_nickname")))
      .text("createdAt", "created_at")
      .text("updatedAt", "updated_at");
  return f.finish();
}

Result<json> court_row_to_json(const sql::Row& row) {
  RecordFields f(row);
  // Positional reads: the SELECT feeding this must return id, arena, name, sport, rate, covered,
  // active, sort order and creation time in that order.
  f.text("id", 0)
      .text("arenaId", 1)
      .text("name", 2)
      .text("sport", 3)
      .integer("hourlyRate", 4)
      .boolean("covered", 5)
      .boolean("active", 6)
      .integer("sortOrder", 7)
      .text("createdAt", 8);
  return f.finish();
}

Result<json> table_row_to_json(const sql::Row& row) {
  RecordFields f(row);
  f.text("id", 0)
      .text("arenaId", 1)
      .integer("number", 2)
      .text_or_null("qrToken", 3)
      .text("label", 4)
      .text("area", 5)
      .integer("capacity", 6)
      .boolean("active", 7)
      .text("createdAt", 8);
  return f.finish();
}

Result<json> category_row_to_json(const sql::Row& row) {
  RecordFields f(row);
  f.text("id", 0).text("arenaId", 1).text("name", 2).text("destination", 3).integer("sortOrder", 4);
  return f.finish();
}

Result<json> menu_banner_row_to_json(const sql::Row& row) {
  RecordFields f(row);
  f.text("id", 0)
      .text("arenaId", 1)
      .text("title", 2)
      .text("subtitle", 3)
      .text_or_null("imageUrl", 4)
      .boolean("active", 5)
      .integer("sortOrder", 6)
      .text("createdAt", 7);
  return f.finish();
}

Result<json> menu_banner_public_row_to_json(const sql::Row& row) {
  RecordFields f(row);
  // The public banner has five columns, with no arenaId, sortOrder or createdAt.
  f.text("id", 0).text("title", 1).text("subtitle", 2).text_or_null("imageUrl", 3).boolean("active", 4);
  return f.finish();
}

Result<json> stock_movement_row_to_json(const sql::Row& row) {
  RecordFields f(row);
  f.text("id", 0)
      .text("productId", 1)
      .integer("delta", 2)
      .text("reason", 3)
      .text("referenceId", 4)
      .text("notes", 5)
      .text("createdAt", 6);
  return f.finish();
}

Result<json> booking_row_to_json(const sql::Row& row, const RecordIndex& courts) {
  RecordFields f(row);
  f.text("id", "id")
      .text("reservationCode", "reservation_code")
      .text("arenaId", "arena_id")
      .text("courtId", "court_id")
      .text_or_null("customerId", "customer_id")
      .text("customerName", "customer_name")
      .text("customerPhone", "customer_phone")
      .text("date", "date");

  // The start and duration fields are set only when both whole-hour columns read as integers.
  auto start_hour = f.read_integer("start_hour");
  auto duration_hours = f.read_integer("duration_hours");
  if (start_hour && duration_hours) {
    // Start minute and duration minutes are lenient: an unreadable start
    // minute is 0, an unreadable or NULL duration_minutes falls back to the
    // whole hours of duration_hours.
    const int64_t start_minute = lenient_integer(row, "start_minute").value_or(0);
    const std::optional<int64_t> duration_minutes = lenient_integer(row, "duration_minutes");
    // startHour carries the minutes as a fraction: start_hour 9 with start_minute 30 gives 9.5.
    f.set("startHour", static_cast<double>(*start_hour) + static_cast<double>(start_minute) / 60.0)
        .set("startMinute", start_minute);
    if (duration_minutes) {
      // duration_minutes wins over duration_hours when readable: 90 gives durationHours 1.5 and
      // durationMinutes 90.
      f.set("durationHours", static_cast<double>(*duration_minutes) / 60.0)
          .set("durationMinutes", *duration_minutes);
    } else if (int64_t minutes = 0; !__builtin_mul_overflow(*duration_hours, int64_t{60}, &minutes)) {
      f.set("durationHours", static_cast<double>(*duration_hours)).set("durationMinutes", minutes);
    } else {
      // Hours past the range of a minute count are malformed: zero.
      f.set("durationHours", 0.0).set("durationMinutes", int64_t{0});
    }
  }

  f.integer("priceCents", "price_cents")
      .text("type", "type")
      .text("status", "status")
      .text("paymentMethod", "payment_method")
      .boolean("paid", "paid")
      .text_or_null("orderId", "order_id")
      .text("notes", "notes");
  // A missing or unreadable students_json is parsed as an empty array.
  const std::string students = lenient_text(row, "students_json").value_or("[]");
  f.set("students", parse_stored_json(students))
      .text("createdAt", "created_at")
      .text("updatedAt", "updated_at");
  // The court lookup runs only when no field failed, so courtId has already been read as text
  // before get<std::string> uses it.
  if (!f.failed()) {
    const json& court_id = f.record()["courtId"];
    // The court record comes from the caller's index by the booking's court id, not from a join in
    // the SQL.
    f.set("court", record_for(courts, court_id.get<std::string>()));
  }
  return f.finish();
}

Result<json> query_booking_record(sql::Statement& st, const Params& params, const RecordIndex& courts) {
  // The lambda captures courts by reference, so the index must outlive this call.
  return query_row_as<json>(st, params,
                            [&](const sql::Row& row) { return booking_row_to_json(row, courts); });
}

}  // namespace kv
