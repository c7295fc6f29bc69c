// Booking slots: a court, a day and a stretch of time, and the rules every
// slot must pass before it is stored or brought back from cancellation.
//
// Requests carry the start and the length as fractional hours (18.5 is
// 18:30); rows keep the start as whole hour and minute and the length as
// whole hours and minutes. The minutes of a start are round(startHour × 60),
// so a clock time is always a valid one (18.999 is 19:00, never 18:60).
//
// A slot passes when its date is today or later (São Paulo) and canonical,
// its court is an active court of the active arena, it lies within the
// arena's opening hours (the end with a 0.001 h tolerance) and it overlaps no
// stored, non-cancelled booking of that court and day; touching slots do not
// overlap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/record_fields.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

inline constexpr const char* kBookingDateText = "Escolha uma data válida de hoje em diante.";
inline constexpr const char* kBadCourtOrTimeText = "BAD:Quadra ou horário inválido.";
inline constexpr const char* kOutsideOpeningHoursText = "BAD:Escolha um horário dentro do funcionamento da arena.";

struct BookingSlot {
  std::string court_id;
  std::string date;
  double start_hour = 0;      // fractional hours
  double duration_hours = 1;  // fractional hours, 0.5 to 6 once clamped
};

// A stretch of a court's day in fractional hours.
struct OccupiedInterval {
  double start = 0;
  double duration = 0;
};

// The clock form of a start: whole hours and minutes from round(hours × 60).
struct ClockTime {
  std::int64_t hour = 0;
  std::int64_t minute = 0;
};

// Half away from zero; NaN gives 0 and values beyond the 64-bit range saturate.
std::int64_t round_saturating(double value);
ClockTime clock_time_of(double start_hour);
// "HH:MM", both at least two digits.
std::string clock_text_of(double start_hour);
// Raised to 0.5, then lowered to 6.
double clamp_duration(double hours);

// A slot of the request: an object with a string courtId and a numeric
// startHour; date as given (empty when not a string); durationHours numeric
// or 1, clamped.
std::optional<BookingSlot> parse_booking_slot(const nlohmann::json& value);

// The occupied interval of a row holding start_hour, start_minute,
// duration_hours and duration_minutes; none when start_hour or
// duration_hours cannot be read.
std::optional<OccupiedInterval> read_booking_slot_row(const sql::Row& row);

// Whether two intervals of the same court and day overlap (touching ones do not).
bool intervals_conflict(const OccupiedInterval& a, const OccupiedInterval& b);

// What the slot checks need of the active arena.
struct BookingRules {
  std::string arena_id;
  nlohmann::json arena;      // ArenaRecord
  double open_hour = 6;      // first bookable hour
  double close_limit = 23.001;  // latest end, tolerance included
  RecordIndex active_courts;  // CourtRecord by id
};
Result<BookingRules> load_booking_rules(sql::Connection& conn);

// The conflict text for a slot: "CONFLICT:O horário HH:MM em <court> (<date>) já está reservado.".
std::string conflict_text(const BookingSlot& slot, const nlohmann::json& court);

// Checks the court, the opening hours and the stored bookings (leaving out
// `exclude_booking_id`) and the `earlier` slots of the same request. The date
// is the caller's to check. Gives the prefixed refusal.
Status check_booking_slot(sql::Connection& conn, const BookingRules& rules, const BookingSlot& slot,
                          const std::string& exclude_booking_id, const std::vector<BookingSlot>& earlier);

}  // namespace kv
