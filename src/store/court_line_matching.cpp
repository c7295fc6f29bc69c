/*
 * Fills in order_items.booking_id for court lines that lack it. match_unrecorded_court_lines finds
 * the comandas that have such a line and a linked booking that none of their lines records. For
 * each of these, match_lines loads both lists, runs the three rules through apply_rule in order
 * and writes each match. Matching is greedy and done in memory. A line's booking and a booking's
 * taken flag carry over from rule to rule, so a later rule never revisits a pairing made by an
 * earlier one.
 */
#include "store/court_line_matching.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

#include "store/record_fields.h"

namespace kv {

namespace {

// A court line without a booking, plus the booking a rule gives it. Its description falls back to
// empty text when lenient_text gives none.
struct UnmatchedLine {
  std::string id;
  std::string description;
  std::optional<std::string> booking;  // the booking a rule gave it

  bool matched() const { return booking.has_value(); }
};

// Between the court and the hours in a line's description.
constexpr std::string_view kCourtHoursSeparator = " — ";

// A free linked booking, in the form the rules compare. taken marks it as given to a line, so no
// second line takes it.
struct LinkedBooking {
  std::string id;
  std::optional<std::string> description;  // court and hours; none when the court is gone
  std::string hours_suffix;                // " — 08:00 às 09:00"
  bool taken = false;
};

// Zero-pads to two digits: 8 gives "08", and wider values print whole.
std::string two_digits(int64_t hour) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(hour));
  return buf;
}

// The comanda's court lines that record no booking, live ones first, then
// by age.
Result<std::vector<UnmatchedLine>> unmatched_lines(sql::Connection& conn, const std::string& order_id) {
  // The boolean sort key puts live lines (false) before cancelled ones. Rows whose id reads as
  // none are skipped.
  KV_ASSIGN(auto st, conn.prepare(
                         "SELECT id, description FROM order_items WHERE order_id = ?1 AND booking_id IS NULL "
                         "AND product_id IS NULL AND destination = 'QUADRA' "
                         "ORDER BY kitchen_status = 'CANCELADO', created_at, id"));
  std::vector<UnmatchedLine> lines;
  KV_TRY(st.for_each({order_id}, [&](const sql::Row& row) -> Status {
    auto id = lenient_text(row, "id");
    if (!id) return {};
    lines.push_back({std::move(*id), lenient_text(row, "description").value_or(""), std::nullopt});
    return {};
  }));
  return lines;
}

// The bookings linked to the comanda that none of its lines records, by
// date and hour.
Result<std::vector<LinkedBooking>> free_linked_bookings(sql::Connection& conn, const std::string& order_id) {
  // Only lines of this comanda exclude a booking. A missing court makes description none, which
  // only rule 1 uses. Start and duration read as 0 when unreadable.
  KV_ASSIGN(auto st, conn.prepare(
                         "SELECT b.id, c.name, b.start_hour, b.duration_hours FROM bookings b "
                         "LEFT JOIN courts c ON c.id = b.court_id WHERE b.order_id = ?1 AND NOT EXISTS "
                         "(SELECT 1 FROM order_items oi WHERE oi.booking_id = b.id AND oi.order_id = ?1) "
                         "ORDER BY b.date, b.start_hour, b.start_minute, b.created_at, b.id"));
  std::vector<LinkedBooking> bookings;
  KV_TRY(st.for_each({order_id}, [&](const sql::Row& row) -> Status {
    auto id = lenient_text(row, "id");
    if (!id) return {};
    const int64_t start = lenient_integer(row, "start_hour").value_or(0);
    const int64_t duration = lenient_integer(row, "duration_hours").value_or(0);
    auto court = lenient_text(row, "name");
    bookings.push_back({std::move(*id),
                        court ? std::optional(booking_line_description(*court, start, duration)) : std::nullopt,
                        std::string(kCourtHoursSeparator) + booking_hours_text(start, duration), false});
    return {};
  }));
  return bookings;
}

using Fits = std::function<bool(const UnmatchedLine&, const LinkedBooking&)>;

// One rule over every line still unmatched: each takes the first booking
// still free that it fits.
void apply_rule(std::vector<UnmatchedLine>& lines, std::vector<LinkedBooking>& bookings, const Fits& fits) {
  for (UnmatchedLine& line : lines) {
    if (line.matched()) continue;
    for (LinkedBooking& booking : bookings) {
      // Greedy: an earlier line takes the first booking it fits, even when a later line fits only
      // that one.
      if (booking.taken || !fits(line, booking)) continue;
      booking.taken = true;
      line.booking = booking.id;
      break;
    }
  }
}

Status match_lines(sql::Connection& conn, const std::string& order_id) {
  KV_ASSIGN(std::vector<UnmatchedLine> lines, unmatched_lines(conn, order_id));
  if (lines.empty()) return {};
  KV_ASSIGN(std::vector<LinkedBooking> bookings, free_linked_bookings(conn, order_id));
  if (bookings.empty()) return {};

  apply_rule(lines, bookings, [](const UnmatchedLine& line, const LinkedBooking& booking) {
    return booking.description && line.description == *booking.description;
  });
  apply_rule(lines, bookings, [](const UnmatchedLine& line, const LinkedBooking& booking) {
    // Compares the " — 08:00 às 09:00" tail, so a renamed court still matches by its hours.
    return line.description.ends_with(booking.hours_suffix);
  });
  const auto lines_left = std::count_if(lines.begin(), lines.end(), [](const auto& l) { return !l.matched(); });
  const auto bookings_left = std::count_if(bookings.begin(), bookings.end(), [](const auto& b) { return !b.taken; });
  // Rule 3 pairs blindly, so it runs only when exactly one line and one booking are left. With two
  // of each left, nothing more is matched.
  if (lines_left == 1 && bookings_left == 1)
    apply_rule(lines, bookings, [](const UnmatchedLine&, const LinkedBooking&) { return true; });

  for (const UnmatchedLine& line : lines) {
    if (!line.matched()) continue;
    // The booking_id IS NULL guard leaves a line that was recorded in the meantime as it is.
    KV_TRY(conn.execute("UPDATE order_items SET booking_id = ?1 WHERE id = ?2 AND booking_id IS NULL",
                        {*line.booking, line.id}));
  }
  return {};
}

}  // namespace

std::string booking_hours_text(int64_t start_hour, int64_t duration_hours) {
  int64_t end_hour = 0;
  // On overflow the end reads as the start hour. Example: 22 and 2 give 24, which reads 00: "22:00
  // às 00:00".
  if (__builtin_add_overflow(start_hour, duration_hours, &end_hour)) end_hour = start_hour;
  if (end_hour == 24) end_hour = 0;
  return two_digits(start_hour) + ":00 às " + two_digits(end_hour) + ":00";
}

std::string booking_line_description(std::string_view court_name, int64_t start_hour, int64_t duration_hours) {
  return std::string(court_name).append(kCourtHoursSeparator).append(booking_hours_text(start_hour, duration_hours));
}

Status match_unrecorded_court_lines(sql::Connection& conn) {
  // The ids are collected first, and the statement is destroyed at the block's end, before
  // match_lines writes anything.
  std::vector<std::string> comandas;
  {
    // Through the index of the court lines that record no booking, which
    // holds only those: every pull runs this.
    KV_ASSIGN(auto st, conn.prepare(
                           "SELECT DISTINCT oi.order_id FROM order_items oi WHERE oi.destination = 'QUADRA' "
                           "AND oi.booking_id IS NULL AND oi.product_id IS NULL AND EXISTS "
                           "(SELECT 1 FROM bookings b WHERE b.order_id = oi.order_id AND NOT EXISTS "
                           "(SELECT 1 FROM order_items r WHERE r.booking_id = b.id AND r.order_id = b.order_id))"));
    KV_TRY(st.for_each({}, [&](const sql::Row& row) -> Status {
      if (auto id = lenient_text(row, "order_id")) comandas.push_back(std::move(*id));
      return {};
    }));
  }
  // A failure on one comanda stops the rest; matches written for earlier comandas are not undone
  // here.
  for (const std::string& order_id : comandas) KV_TRY(match_lines(conn, order_id));
  return {};
}

}  // namespace kv
