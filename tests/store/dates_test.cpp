/*
 * Tests date and time helpers that work in São Paulo time regardless of the machine zone. They
 * cover RFC 3339 timestamps with milliseconds, today's local date, the local date of a timestamp
 * and the UTC start of a local day. They also cover calendar arithmetic, parsing timestamps to
 * epoch milliseconds over years 0 to 9999, and booking date checks. FixedClock pins now() for each
 * case, and the daylight-saving changes of 2017 to 2019 show the zone rules are applied per date.
 */
#include "store/dates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>

#include "fixed_clock.h"

namespace kv {
namespace {

using testing::FixedClock;

// The machine's own zone must play no part: every test here runs with TZ set
// far from São Paulo.
class Dates : public ::testing::Test {
 protected:
  // Runs once before the whole suite. had_tz_ tells an unset TZ apart from an empty one, so
  // TearDownTestSuite can put back exactly what was there.
  static void SetUpTestSuite() {
    const char* old = std::getenv("TZ");
    saved_tz_ = old ? std::string(old) : std::string();
    had_tz_ = old != nullptr;
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
  }
  static void TearDownTestSuite() {
    if (had_tz_)
      setenv("TZ", saved_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static inline std::string saved_tz_;
  static inline bool had_tz_ = false;
};

TEST_F(Dates, TimestampTextHasMillisecondsAndZ) {
  {
    FixedClock clock("2025-03-07T14:05:09Z");
    // Three fraction digits are always written: a whole second gets .000 and .12 becomes .120.
    EXPECT_EQ(now_rfc3339(), "2025-03-07T14:05:09.000Z");
  }
  {
    FixedClock clock("2025-03-07T14:05:09.12Z");
    EXPECT_EQ(now_rfc3339(), "2025-03-07T14:05:09.120Z");
  }
  {
    // The fraction is truncated, not rounded.
    FixedClock clock("1999-12-31T23:59:59.9999Z");
    EXPECT_EQ(now_rfc3339(), "1999-12-31T23:59:59.999Z");
  }
  // Negative times floor to the earlier second: -1 ms prints as 23:59:59.999 of the previous day,
  // not as a negative fraction.
  EXPECT_EQ(format_timestamp(TimePoint{}), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(format_timestamp(TimePoint{std::chrono::milliseconds{-1}}),
            "1969-12-31T23:59:59.999Z");
}

TEST_F(Dates, TodayFollowsSaoPauloOffsetAndHistory) {
  struct Case {
    const char* now;
    const char* today;
  };
  // At -03:00, 02:59:59.999Z is 23:59:59.999 of the 6th; in January 2018 at -02:00 the day turns
  // at 02:00Z. On 2018-11-04, 03:00Z would be local midnight, but clocks jumped to 01:00 -02:00,
  // which is still the 4th. On 2019-02-17 clocks fell from 00:00 -02:00 back to 23:00 -03:00, so
  // 02:00Z is 23:00 of the 16th and the 17th begins at 03:00Z.
  const Case cases[] = {
      {"2025-03-07T02:59:59.999Z", "2025-03-06"},  // -03:00
      {"2025-03-07T03:00:00.000Z", "2025-03-07"},
      {"2018-01-10T01:59:59.999Z", "2018-01-09"},  // summer time, -02:00
      {"2018-01-10T02:00:00.000Z", "2018-01-10"},
      {"2018-11-04T02:59:59.999Z", "2018-11-03"},  // clocks jump 00:00 -> 01:00
      {"2018-11-04T03:00:00.000Z", "2018-11-04"},
      {"2019-02-17T01:59:59.999Z", "2019-02-16"},  // clocks fall back 00:00 -> 23:00
      {"2019-02-17T02:00:00.000Z", "2019-02-16"},
      {"2019-02-17T03:00:00.000Z", "2019-02-17"},
  };
  for (const auto& c : cases) {
    FixedClock clock(c.now);
    EXPECT_EQ(today_local_date(), c.today) << c.now;
  }
}

TEST_F(Dates, LocalDateOfTimes) {
  FixedClock clock("2025-06-15T12:00:00Z");
  struct Case {
    const char* text;
    const char* date;
  };
  // With an offset, the time is moved to São Paulo: 23:30 -05:30 is 05:00Z, which is 02:00 on the
  // 7th locally. Lowercase t and z and a space separator are read, and text without an offset
  // keeps its first 10 bytes. Text under 10 bytes gives today, 2025-06-15 at the fixed clock. In
  // "aaaaaaaaaé" the two bytes of é are bytes 9 and 10, so the cut falls back to 9 bytes.
  const Case cases[] = {
      {"2025-03-07T02:30:00Z", "2025-03-06"},
      {"2025-03-07T02:30:00-03:00", "2025-03-07"},
      {"2025-03-07T02:30:00.5+00:00", "2025-03-06"},
      {"2025-03-07t02:30:00z", "2025-03-06"},
      {"2025-03-07 02:30:00Z", "2025-03-06"},
      {"2025-03-06T23:30:00-05:30", "2025-03-07"},
      {"2018-01-10T02:30:00Z", "2018-01-10"},  // -02:00 in January 2018
      {"2019-02-17T02:30:00Z", "2019-02-16"},  // 23:30 of the repeated hour
      {"2025-03-07", "2025-03-07"},            // bare date: first 10 bytes
      {"2025-03-07 10:00", "2025-03-07"},      // no offset: first 10 bytes
      {"2025-03-07T10:00:00", "2025-03-07"},
      {"not a date at all", "not a date"},
      {"abc", "2025-06-15"},  // shorter than 10 bytes: today
      {"", "2025-06-15"},
      {"aaaaaaaaaé", "aaaaaaaaa"},  // never cuts a character in two
  };
  for (const auto& c : cases) EXPECT_EQ(local_date_of(c.text), c.date) << c.text;
}

TEST_F(Dates, LocalDayStartUtc) {
  FixedClock clock("2025-03-07T02:30:00Z");  // still 2025-03-06 in São Paulo
  struct Case {
    const char* date;
    const char* start;
  };
  // Local midnight as UTC is 03:00Z at -03:00 and 02:00Z in summer time. When midnight was
  // skipped, as on 2018-11-04 and 2017-10-15, the first local instant, 01:00 -02:00, is 03:00Z.
  // Non-padded dates are read. Anything unreadable or impossible gives the start of today, which
  // at 02:30Z on the 7th is still the 6th locally, hence 2025-03-06T03:00Z.
  const Case cases[] = {
      {"2025-03-07", "2025-03-07T03:00:00.000Z"},
      {"2025-3-7", "2025-03-07T03:00:00.000Z"},
      {"2018-01-10", "2018-01-10T02:00:00.000Z"},
      {"2018-11-03", "2018-11-03T03:00:00.000Z"},
      // Midnight never happened that day; the day began at 01:00 -02:00.
      {"2018-11-04", "2018-11-04T03:00:00.000Z"},
      {"2018-11-05", "2018-11-05T02:00:00.000Z"},
      {"2017-10-15", "2017-10-15T03:00:00.000Z"},
      {"2019-02-16", "2019-02-16T02:00:00.000Z"},
      {"2019-02-17", "2019-02-17T03:00:00.000Z"},
      {"", "2025-03-06T03:00:00.000Z"},  // unreadable: today's local midnight
      {"2025-02-30", "2025-03-06T03:00:00.000Z"},
      {"07/03/2025", "2025-03-06T03:00:00.000Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(local_day_start_utc(c.date), c.start) << c.date;
}

TEST_F(Dates, SkippedMidnightDoesNotDependOnTheClock) {
  for (const char* now : {"2025-03-07T12:00:00Z", "2030-01-01T00:00:00Z"}) {
    FixedClock clock(now);
    // The same answer under different fixed clocks shows the rules for a past date are not taken
    // from the zone at now().
    EXPECT_EQ(local_day_start_utc("2018-11-04"), "2018-11-04T03:00:00.000Z");
  }
}

TEST_F(Dates, AddDaysToDate) {
  struct Case {
    const char* date;
    std::int64_t days;
    const char* result;
  };
  // Plain calendar arithmetic across month, year and leap-day ends; a non-padded date comes back
  // padded. Unreadable or impossible dates, and steps that leave the calendar or cannot be
  // represented such as INT64_MIN, return the input unchanged.
  const Case cases[] = {
      {"2025-12-31", 1, "2026-01-01"},
      {"2024-03-01", -1, "2024-02-29"},
      {"2025-03-01", -1, "2025-02-28"},
      {"2025-3-7", 0, "2025-03-07"},
      {"2025-03-07", -6, "2025-03-01"},
      {"2025-03-07", -29, "2025-02-06"},
      {"2025-03-07", 365, "2026-03-07"},
      {"2018-11-03", 1, "2018-11-04"},
      {"x", 1, "x"},
      {"", 1, ""},
      {"2025-02-30", 1, "2025-02-30"},
      {"2025-03-07", 1'000'000'000'000LL, "2025-03-07"},  // beyond the calendar
      {"2025-03-07", INT64_MIN, "2025-03-07"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(add_days_to_date(c.date, c.days), c.result) << c.date << " " << c.days;
}

TEST_F(Dates, Rfc3339ToEpochMs) {
  struct Case {
    const char* text;
    std::int64_t ms;
  };
  // Offsets are subtracted to reach UTC: 11:05 -03:00 and 19:35 +05:30 are both 14:05Z. Fraction
  // digits past the third are dropped, never rounded, so .9995 before the epoch stays -1. Second
  // 60 counts as the next second, so 2016-12-31T23:59:60Z equals 2017-01-01T00:00:00Z. Every
  // unreadable text returns 0. Seconds and an offset are required, fields must be zero-padded, and
  // an offset needs a colon and an hour below 24. A dot needs digits after it, no surrounding
  // space is allowed, and hour 24, minute 60 or an impossible day is refused.
  const Case cases[] = {
      {"1970-01-01T00:00:01.5Z", 1500},
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59.999Z", -1},
      {"1969-12-31T23:59:59.9995Z", -1},
      {"2025-03-07T14:05:09.120Z", 1741356309120},
      {"2025-03-07T11:05:09.120-03:00", 1741356309120},
      {"2025-03-07T19:35:09.120+05:30", 1741356309120},
      {"2025-03-07 14:05:09.12z", 1741356309120},
      {"2025-03-07t14:05:09.120999999Z", 1741356309120},
      {"2025-03-07T14:05:09.1209999999999Z", 1741356309120},  // further digits dropped
      {"2016-12-31T23:59:60Z", 1483228800000},                // leap second
      {"2018-11-04T01:00:00-02:00", 1541300400000},
      // The whole range of four-digit years, past where 64-bit nanoseconds end.
      {"0000-01-01T00:00:00Z", -62167219200000},
      {"1500-01-01T12:00:00Z", -14831726400000},
      {"1677-09-21T00:00:00Z", -9223372800000},
      {"2262-04-12T00:00:00Z", 9223372800000},
      {"2300-01-01T00:00:00.000Z", 10413792000000},
      {"9999-12-31T23:59:59.999Z", 253402300799999},
      {"9999-12-31T23:59:59.999+00:01", 253402300739999},
      // Unreadable texts.
      {"", 0},
      {"2025-03-07", 0},
      {"2025-03-07T14:05:09", 0},
      {"2025-03-07T14:05:09Z ", 0},
      {" 2025-03-07T14:05:09Z", 0},
      {"2025-03-07T14:05:09.Z", 0},
      {"2025-03-07T14:05:09+0300", 0},
      {"2025-03-07T14:05:09+24:00", 0},
      {"2025-03-07T24:00:00Z", 0},
      {"2025-03-07T14:60:00Z", 0},
      {"2025-02-30T00:00:00Z", 0},
      {"2025-13-01T00:00:00Z", 0},
      {"2025-3-07T14:05:09Z", 0},
      {"2025-03-07X14:05:09Z", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339_to_epoch_ms(c.text), c.ms) << c.text;
}

// Years 0 to 9999 all read, far outside the span a 64-bit nanosecond count
// can hold (1677-09-21 to 2262-04-11).
TEST_F(Dates, TimestampsAcrossTheWholeYearRange) {
  struct Case {
    const char* text;
    std::int64_t ms;
  };
  // With +01:00, midnight of year 0 is 23:00Z on the last day of year -1, one hour earlier. A
  // -23:59 offset on the last millisecond of 9999 adds 86340000 ms, 23 hours 59 minutes, taking it
  // past that year. Year 0 is divisible by 400 and so has 29 February. 1900 is divisible by 100
  // but not 400, so its 29 February is unreadable and gives 0.
  const Case cases[] = {
      {"0000-01-01T00:00:00Z", -62167219200000},
      {"0000-01-01T00:00:00.000Z", -62167219200000},
      {"0000-01-01T01:00:00+01:00", -62167219200000},
      {"0000-01-01T00:00:00+01:00", -62167222800000},  // lands in year -1
      {"1500-01-01T12:00:00Z", -14831726400000},
      {"1500-01-01T09:00:00-03:00", -14831726400000},
      {"1600-02-29T06:30:00Z", -11670975000000},
      {"1677-09-21T00:12:43.145Z", -9223372036855},  // just before the nanosecond span
      {"1677-09-21T00:12:43.1452Z", -9223372036855},
      {"1677-09-21T00:12:44Z", -9223372036000},
      {"2262-04-11T23:47:16.854Z", 9223372036854},
      {"2262-04-11T23:47:16.855Z", 9223372036855},  // just after it
      {"2262-04-11T23:47:16.854775808Z", 9223372036854},
      {"2300-01-01T00:00:00.000Z", 10413792000000},
      {"2300-01-01T00:00:00.000000001Z", 10413792000000},
      {"2299-12-31T21:00:00-03:00", 10413792000000},
      {"9999-12-31T23:59:59.999Z", 253402300799999},
      {"9999-12-31T23:59:59.999999999Z", 253402300799999},
      {"9999-12-31T23:59:59.999-23:59", 253402300799999 + 86340000},  // past year 9999
      {"9999-12-31T23:59:60Z", 253402300800000},
      {"0000-02-29T00:00:00Z", -62162121600000},  // year 0 is a leap year
      {"1900-02-29T00:00:00Z", 0},                // 1900 is not
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339_to_epoch_ms(c.text), c.ms) << c.text;

  FixedClock clock("2025-06-15T12:00:00Z");
  // Far dates keep São Paulo rules: 02:00Z on 2300-01-01 is still 2299-12-31 locally, while 04:00Z
  // is already the 1st.
  const std::pair<const char*, const char*> local_dates[] = {
      {"1500-01-01T12:00:00Z", "1500-01-01"},     {"2300-01-01T02:00:00.000Z", "2299-12-31"},
      {"2300-01-01T04:00:00.000Z", "2300-01-01"}, {"9999-12-31T23:59:59.999Z", "9999-12-31"},
      {"0000-01-01T12:00:00Z", "0000-01-01"},
  };
  for (const auto& [text, day] : local_dates) EXPECT_EQ(local_date_of(text), day) << text;
}

TEST_F(Dates, FarTimestampsRoundTrip) {
  // Each text survives both paths unchanged: as the fixed clock read back by now_rfc3339, and as
  // epoch milliseconds formatted again.
  for (const char* text : {"0000-01-01T00:00:00.000Z", "1500-01-01T12:00:00.000Z", "1677-09-21T00:12:43.145Z",
                           "2262-04-11T23:47:16.855Z", "2300-01-01T00:00:00.000Z", "9999-12-31T23:59:59.999Z"}) {
    FixedClock clock(text);
    EXPECT_EQ(now_rfc3339(), text);
    EXPECT_EQ(format_timestamp(TimePoint{std::chrono::milliseconds{rfc3339_to_epoch_ms(text)}}), text);
  }
}

TEST_F(Dates, BookingDateValidity) {
  struct Case {
    const char* date;
    const char* today;
    bool valid;
  };
  // A date is valid only as a canonical YYYY-MM-DD that is a real date and not before today, the
  // same day included. 2026 is not a leap year, so 2026-02-29 fails.
  const Case cases[] = {
      {"2025-03-07", "2025-03-07", true},
      {"2025-03-08", "2025-03-07", true},
      {"2028-02-29", "2025-03-07", true},
      {"2025-03-06", "2025-03-07", false},
      {"2024-12-31", "2025-03-07", false},
      {"2025-02-30", "2025-01-01", false},  // not a date
      {"2026-02-29", "2025-01-01", false},
      {"2025-3-7", "2025-01-01", false},    // not canonical
      {"2025-03-07 ", "2025-01-01", false},
      {"2025-03-07T00:00", "2025-01-01", false},
      {"", "2025-03-07", false},
      {"abc", "2025-03-07", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_valid_booking_date(c.date, c.today), c.valid) << c.date << " vs " << c.today;
}

TEST_F(Dates, CalendarDateReading) {
  // Month and day may have one or two digits but not three, only '-' separates them, and nothing
  // may follow. Formatting pads the year to four digits, so 5-1-2 becomes 0005-01-02.
  EXPECT_TRUE(parse_calendar_date("2025-3-7").has_value());
  EXPECT_TRUE(parse_calendar_date("2025-03-07").has_value());
  EXPECT_FALSE(parse_calendar_date("2025-003-07").has_value());
  EXPECT_FALSE(parse_calendar_date("2025/03/07").has_value());
  EXPECT_FALSE(parse_calendar_date("2025-03-07x").has_value());
  EXPECT_FALSE(parse_calendar_date("-03-07").has_value());
  EXPECT_EQ(format_calendar_date(*parse_calendar_date("5-1-2")), "0005-01-02");
}

}  // namespace
}  // namespace kv
