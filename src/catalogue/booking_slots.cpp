/*
 * Converts booking times between fractional hours, whole minutes and clock text, with rounding and
 * saturation so extreme input cannot overflow. parse_booking_slot reads a request slot, and
 * read_booking_slot_row reads a stored one into SlotMinutes. load_booking_rules gathers the arena,
 * its opening hours and its active courts. check_booking_slot tests one slot against the court
 * list, the opening hours, the request's earlier slots and the stored non-cancelled bookings of
 * that court and date.
 */
#include "catalogue/booking_slots.h"
#include "catalogue/record_members.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "store/list_loaders.h"
#include "store/order_totals.h"
#include "store/venue_records.h"

namespace kv {

using nlohmann::json;

namespace {

// 0.001 h is 0.06 minutes of slack at closing.
constexpr double kTolerance = 0.001;  // hours, at the arena's closing

double number_member(const json& arena, const char* member, double fallback) {
  auto it = arena.find(member);
  return it != arena.end() && it->is_number() ? it->get<double>() : fallback;
}

// Rounds toward negative infinity, where C++ division truncates: -1 / 60 gives -1 instead of 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

// NaN becomes 0, and values beyond int64 saturate so the cast stays defined.
std::int64_t round_saturating(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (rounded <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

// A saturating add keeps a huge start plus duration from wrapping.
std::int64_t SlotMinutes::end() const { return saturating_add(start, duration); }

// For example, 1.5 h gives 90 and 9.99 h gives 599.4, which rounds to 599.
std::int64_t minutes_of_hours(double hours) { return round_saturating(hours * 60.0); }

StoredSlot stored_slot_of(const BookingSlot& slot) {
  return StoredSlot{slot.court_id, slot.date,
                    SlotMinutes{minutes_of_hours(slot.start_hour), minutes_of_hours(slot.duration_hours)}};
}

// For example, 570 gives 9:30, and -30 gives hour -1, minute 30.
ClockTime clock_time_of_minutes(std::int64_t minutes) {
  const std::int64_t hour = floor_div(minutes, 60);
  return ClockTime{hour, minutes - hour * 60};
}

ClockTime clock_time_of(double start_hour) { return clock_time_of_minutes(minutes_of_hours(start_hour)); }

double stored_start_hours(const ClockTime& start) {
  return static_cast<double>(start.hour) + static_cast<double>(start.minute) / 60.0;
}

std::string clock_text_of_minutes(std::int64_t minutes) {
  const ClockTime t = clock_time_of_minutes(minutes);
  char text[64];
  // 64 bytes hold two full int64 values and the colon.
  std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(t.hour),
                static_cast<long long>(t.minute));
  return text;
}

std::string clock_text_of(double start_hour) { return clock_text_of_minutes(minutes_of_hours(start_hour)); }

// NaN and anything below 0.5 become 0.5; anything above 6 becomes 6.
double clamp_duration(double hours) {
  if (!(hours >= 0.5)) hours = 0.5;
  if (hours > 6) hours = 6;
  return hours;
}

// Rounds up to whole hours: 90 gives 2, 120 gives 2 and 0 gives 0.
std::int64_t whole_hours_of_minutes(std::int64_t minutes) { return floor_div(minutes, 60) + (minutes % 60 != 0 ? 1 : 0); }

std::optional<BookingSlot> parse_booking_slot(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto court = value.find("courtId");
  auto start = value.find("startHour");
  if (court == value.end() || !court->is_string() || start == value.end() || !start->is_number())
    return std::nullopt;
  BookingSlot slot;
  slot.court_id = court->get<std::string>();
  // The date stays empty when absent or not a string.
  if (auto date = value.find("date"); date != value.end() && date->is_string()) slot.date = date->get<std::string>();
  slot.start_hour = start->get<double>();
  auto duration = value.find("durationHours");
  // A missing or non-numeric duration means one hour, before clamping.
  slot.duration_hours = clamp_duration(duration != value.end() && duration->is_number() ? duration->get<double>() : 1.0);
  return slot;
}

std::optional<SlotMinutes> read_booking_slot_row(const sql::Row& row) {
  auto start_hour = lenient_integer(row, "start_hour");
  auto duration_hours = lenient_integer(row, "duration_hours");
  if (!start_hour || !duration_hours) return std::nullopt;
  // A missing start minute counts as 0.
  const std::int64_t start_minute = lenient_integer(row, "start_minute").value_or(0);
  // Hours whose minute count does not fit are malformed, like a row that
  // cannot be read; a start minute out of its hour still adds up.
  auto start = booking_duration_minutes(*start_hour);
  auto duration = lenient_integer(row, "duration_minutes");
  // duration_minutes is preferred; rows without it use their hours converted to minutes.
  if (!duration) duration = booking_duration_minutes(*duration_hours);
  if (!start || !duration) return std::nullopt;
  // For example, start_hour 9 with start_minute 30 gives a start of 570.
  return SlotMinutes{saturating_add(*start, start_minute), *duration};
}

// Intervals are half-open: 9:00–10:00 and 10:00–11:00 do not conflict.
bool intervals_conflict(const SlotMinutes& a, const SlotMinutes& b) { return a.start < b.end() && b.start < a.end(); }

Result<BookingRules> load_booking_rules(sql::Connection& conn) {
  BookingRules rules;
  KV_ASSIGN(rules.arena, load_active_arena(conn));
  rules.arena_id = text_member_or(rules.arena, "id");
  // The arena opens at 6 when openHour is absent or not a number.
  rules.open_hour = number_member(rules.arena, "openHour", 6);
  auto close = rules.arena.find("closeHour");
  // closeHour is capped at 24 and defaults to 23. For example, 22 gives a limit of 22.001, or
  // 1320.06 minutes, so a slot ending at 1320 fits.
  rules.close_limit = close != rules.arena.end() && close->is_number()
                          ? std::min(close->get<double>(), 24.0) + kTolerance
                          : 23.0 + kTolerance;
  KV_ASSIGN(KeyedList courts, list_courts(conn, rules.arena_id, true));
  rules.active_courts = std::move(courts.by_id);
  return rules;
}

std::string conflict_text(const StoredSlot& slot, const json& court) {
  return "CONFLICT:O horário " + clock_text_of_minutes(slot.minutes.start) + " em " +
         text_member_or(court, "name", "Quadra") + " (" + slot.date + ") já está reservado.";
}

Status check_booking_slot(sql::Connection& conn, const BookingRules& rules, const StoredSlot& slot,
                          const std::string& exclude_booking_id, const std::vector<StoredSlot>& earlier) {
  auto court = rules.active_courts.find(slot.court_id);
  // A court missing from the active map is refused as a bad court or time.
  if (court == rules.active_courts.end()) return Error(kBadCourtOrTimeText);
  // The opening hours in minutes; the end keeps the 0.001 h tolerance.
  if (!(rules.open_hour * 60.0 <= static_cast<double>(slot.minutes.start) &&
        static_cast<double>(slot.minutes.end()) <= rules.close_limit * 60.0))
    return Error(kOutsideOpeningHoursText);

  // Earlier slots of the same request conflict only on the same court and date.
  for (const StoredSlot& other : earlier) {
    if (other.court_id == slot.court_id && other.date == slot.date && intervals_conflict(slot.minutes, other.minutes))
      return Error(conflict_text(slot, court->second));
  }

  auto st = conn.prepare(
      "SELECT start_hour, start_minute, duration_hours, duration_minutes FROM bookings "
      "WHERE court_id = ?1 AND date = ?2 AND status != 'CANCELADO' AND id != ?3");
  if (!st) return st.error();
  bool conflict = false;
  KV_TRY(st->for_each({slot.court_id, slot.date, exclude_booking_id}, [&](const sql::Row& row) -> Status {
    auto stored = read_booking_slot_row(row);
    // Rows that cannot be read are skipped rather than counted as conflicts.
    if (stored && intervals_conflict(slot.minutes, *stored)) conflict = true;
    return {};
  }));
  if (conflict) return Error(conflict_text(slot, court->second));
  return {};
}

}  // namespace kv
