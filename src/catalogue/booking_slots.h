// Booking slots: a court, a day and a stretch of time, and the rules every
// slot must pass before it is stored or brought back from cancellation.
//
// Requests carry the start and the length as fractional hours (18.5 is
// 18:30); rows keep the start as whole hour and minute and the length as
// whole hours and minutes. One conversion, stored_slot_of, turns a request's
// hours into the minutes that will be stored: the start is round(startHour ×
// 60) minutes after midnight (so 18.999 is 19:00, never 18:60) and the length
// round(durationHours × 60) minutes. Every check runs on those minutes, so
// what was checked is exactly what is stored.
//
// A slot passes when its date is today or later (São Paulo) and canonical,
// its court is an active court of the active arena, it lies within the
// arena's opening hours (the end with a 0.001 h tolerance) and it overlaps
// neither a stored, non-cancelled booking of that court and day nor an
// earlier slot of the same request; touching slots do not overlap.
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

// A stretch of a court's day in whole minutes, as a row stores it.
struct SlotMinutes {
  std::int64_t start = 0;     // minutes after the day's midnight
  std::int64_t duration = 0;  // minutes
  // start + duration, saturating at the 64-bit bounds.
  std::int64_t end() const;
};

// A slot as it will be stored: court, day and minutes.
struct StoredSlot {
  std::string court_id;
  std::string date;
  SlotMinutes minutes;
};

// The clock form of a start: whole hours and minutes.
struct ClockTime {
  std::int64_t hour = 0;
  std::int64_t minute = 0;
};

// Half away from zero; NaN gives 0 and values beyond the 64-bit range saturate.
std::int64_t round_saturating(double value);
// The minutes a request's fractional hours are stored as: round(hours × 60).
std::int64_t minutes_of_hours(double hours);
// The stored form of a requested slot; the one conversion the store and the
// checks share.
StoredSlot stored_slot_of(const BookingSlot& slot);
ClockTime clock_time_of_minutes(std::int64_t minutes);
ClockTime clock_time_of(double start_hour);
// The stored start as fractional hours: hour + minute / 60.
double stored_start_hours(const ClockTime& start);
// "HH:MM", both at least two digits.
std::string clock_text_of(double start_hour);
std::string clock_text_of_minutes(std::int64_t minutes);
// Raised to 0.5, then lowered to 6.
double clamp_duration(double hours);
// The whole-hour length column of a stored length: ceil(minutes / 60).
std::int64_t whole_hours_of_minutes(std::int64_t minutes);

// A slot of the request: an object with a string courtId and a numeric
// startHour; date as given (empty when not a string); durationHours numeric
// or 1, clamped.
std::optional<BookingSlot> parse_booking_slot(const nlohmann::json& value);

// The minutes a row holding start_hour, start_minute, duration_hours and
// duration_minutes occupies: the start is start_hour × 60 + start_minute (a
// minute that is NULL or not an integer counts 0), the length
// duration_minutes when it holds an integer, else duration_hours × 60. None
// when start_hour or duration_hours cannot be read or their minutes do not
// fit 64 bits.
std::optional<SlotMinutes> read_booking_slot_row(const sql::Row& row);

// Whether two stretches of the same court and day overlap (touching ones do not).
bool intervals_conflict(const SlotMinutes& a, const SlotMinutes& b);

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
std::string conflict_text(const StoredSlot& slot, const nlohmann::json& court);

// Checks the court, the opening hours and the stored bookings (leaving out
// `exclude_booking_id`) and the `earlier` slots of the same request, all on
// the stored minutes. The date is the caller's to check. Gives the prefixed
// refusal.
Status check_booking_slot(sql::Connection& conn, const BookingRules& rules, const StoredSlot& slot,
                          const std::string& exclude_booking_id, const std::vector<StoredSlot>& earlier);

}  // namespace kv
