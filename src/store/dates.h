// Timestamps and calendar dates.
//
// Stored timestamps are UTC RFC 3339 text with milliseconds and "Z"
// (2025-03-07T14:05:09.120Z). Calendar dates are "%Y-%m-%d" and "today" is
// always reckoned in America/Sao_Paulo with its full summer-time history,
// whatever zone the machine is set to. The current instant comes only from
// kv::now(). None of these functions fails: unreadable input has a defined
// answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <date/date.h>

#include "store/clock.h"

namespace kv {

// An instant read from text: microseconds, so that every year from 0 to 9999
// fits (64-bit nanoseconds end in 2262).
using SysInstant = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// Timestamp text of an instant: milliseconds, "Z" (fraction truncated).
std::string format_timestamp(TimePoint instant);

// Timestamp text of kv::now().
std::string now_rfc3339();

// Reads an RFC 3339 date-time with offset: "T", "t" or " " between date and
// time, optional fraction (digits past the sixth are dropped), "Z", "z" or a
// signed hh:mm offset; years 0 to 9999.
std::optional<SysInstant> parse_rfc3339(std::string_view text);

// Reads year-month-day with "-" between (one-digit month or day accepted).
std::optional<date::year_month_day> parse_calendar_date(std::string_view text);

// "%Y-%m-%d" of a date (years outside 0..9999 carry a sign).
std::string format_calendar_date(date::year_month_day day);

// Today's date in America/Sao_Paulo.
std::string today_local_date();

// Local date of a time text; a text that does not read gives its first 10
// bytes, or today's date when shorter than that.
std::string local_date_of(std::string_view time_text);

// Timestamp text of local midnight at the start of the date (today when the
// text does not read). When that midnight was skipped by a clock change, the
// first instant of the day is given.
std::string local_day_start_utc(std::string_view date_text);

// Date moved by `days`; an unreadable date comes back unchanged.
std::string add_days_to_date(std::string_view date_text, std::int64_t days);

// Milliseconds since the Unix epoch; 0 when the text does not read.
std::int64_t rfc3339_to_epoch_ms(std::string_view time_text);

// True when the date is today or later and written in canonical form.
bool is_valid_booking_date(std::string_view date_text, std::string_view today);

}  // namespace kv
