/*
 * Converts between instants, UTC timestamp text, calendar-date text and São Paulo local days. Text
 * is parsed by hand with the read_fixed, read_digits and expect cursor helpers, and written
 * through pad and format_calendar_date. Local conversions go through to_local and to_sys, which
 * use the zone database and fall back to a fixed -03:00 offset when it cannot be used. Unparseable
 * input falls back to today's local date, to 0, or to the input unchanged, depending on the
 * function.
 */
#include "store/dates.h"

#include <date/tz.h>

#include <cstdio>

namespace kv {

namespace {

namespace chr = std::chrono;

// The zone database is read once. Should the system zone files be missing,
// the current fixed offset (-03:00) keeps the program usable.
const date::time_zone* sao_paulo() {
  // A function-local static, so the lookup runs once even with several threads. locate_zone throws
  // when the zone is unknown, and that is kept here as nullptr.
  static const date::time_zone* zone = []() -> const date::time_zone* {
    try {
      return date::locate_zone("America/Sao_Paulo");
    } catch (...) {
      return nullptr;
    }
  }();
  return zone;
}

constexpr chr::hours kFallbackOffset{-3};

template <class Duration>
date::local_time<Duration> to_local(date::sys_time<Duration> instant) {
  if (const auto* zone = sao_paulo()) {
    try {
      // A conversion that throws also falls back to the fixed offset.
      return zone->to_local(instant);
    } catch (...) {
    }
  }
  return date::local_time<Duration>{instant.time_since_epoch() + kFallbackOffset};
}

// First instant of a local time; a skipped local time maps to the instant
// the clocks jumped past it.
date::sys_seconds to_sys(date::local_seconds local) {
  if (const auto* zone = sao_paulo()) {
    try {
      // earliest picks the first of the two instants when the clocks went back and a local time
      // repeats.
      return zone->to_sys(local, date::choose::earliest);
    } catch (...) {
    }
  }
  return date::sys_seconds{local.time_since_epoch() - kFallbackOffset};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `n` digits at `pos`.
bool read_fixed(std::string_view s, std::size_t& pos, int n, int& out) {
  // pos moves only on success. Fewer than n bytes left, or any non-digit, fails.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (int i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (!is_digit(c)) return false;
    v = v * 10 + (c - '0');
  }
  pos += n;
  out = v;
  return true;
}

// Reads between `min` and `max` digits at `pos`.
bool read_digits(std::string_view s, std::size_t& pos, int min, int max, long long& out) {
  long long v = 0;
  int n = 0;
  // Stops at max digits and leaves any further digit for the next check to refuse.
  while (pos < s.size() && n < max && is_digit(s[pos])) {
    v = v * 10 + (s[pos] - '0');
    ++pos;
    ++n;
  }
  if (n < min) return false;
  out = v;
  return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

std::string pad(long long v, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld", width, v);
  return buf;
}

std::string format_local_date(date::local_days day) {
  return format_calendar_date(date::year_month_day{day});
}

// Cuts a byte prefix back so it does not end inside a UTF-8 sequence.
std::string utf8_prefix(std::string_view text, std::size_t max_bytes) {
  std::size_t end = std::min(max_bytes, text.size());
  // Steps back over bytes of the form 10xxxxxx, so the cut lands before a sequence's lead byte.
  if (end < text.size()) {
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  }
  return std::string(text.substr(0, end));
}

}  // namespace

std::string format_calendar_date(date::year_month_day day) {
  int y = static_cast<int>(day.year());
  std::string year;
  // Years outside 0 to 9999 get a sign: -5 gives "-0005" and 12345 gives "+12345".
  if (y >= 0 && y <= 9999)
    year = pad(y, 4);
  else
    year = (y < 0 ? "-" : "+") + pad(y < 0 ? -static_cast<long long>(y) : y, 4);
  return year + "-" + pad(static_cast<unsigned>(day.month()), 2) + "-" +
         pad(static_cast<unsigned>(day.day()), 2);
}

std::string format_timestamp(TimePoint instant) {
  auto day = date::floor<date::days>(instant);
  date::year_month_day ymd{day};
  // The time of day is taken in UTC, and the text always ends in Z with three fraction digits, as
  // in "T13:05:09.042Z".
  date::hh_mm_ss<chr::milliseconds> tod{instant - day};
  return format_calendar_date(ymd) + "T" + pad(tod.hours().count(), 2) + ":" +
         pad(tod.minutes().count(), 2) + ":" + pad(tod.seconds().count(), 2) + "." +
         pad(tod.subseconds().count(), 3) + "Z";
}

std::string now_rfc3339() { return format_timestamp(now()); }

std::optional<SysInstant> parse_rfc3339(std::string_view s) {
  std::size_t pos = 0;
  int year, month, day, hour, minute, second;
  if (!read_fixed(s, pos, 4, year) || !expect(s, pos, '-') || !read_fixed(s, pos, 2, month) ||
      !expect(s, pos, '-') || !read_fixed(s, pos, 2, day))
    return std::nullopt;
  // Besides T, a lower-case t or a space may separate date and time. The year must be exactly four
  // digits.
  if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ')) return std::nullopt;
  ++pos;
  if (!read_fixed(s, pos, 2, hour) || !expect(s, pos, ':') || !read_fixed(s, pos, 2, minute) ||
      !expect(s, pos, ':') || !read_fixed(s, pos, 2, second))
    return std::nullopt;

  long long micros = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < s.size() && is_digit(s[pos])) {
      // Digits past the sixth are read and dropped.
      if (digits < 6) micros = micros * 10 + (s[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    // The fraction is scaled to microseconds: ".5" gives 500000.
    for (int d = digits; d < 6; ++d) micros *= 10;
  }

  int offset_minutes = 0;
  // A Z or an offset is required.
  if (pos >= s.size()) return std::nullopt;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh, om;
    if (!read_fixed(s, pos, 2, oh) || !expect(s, pos, ':') || !read_fixed(s, pos, 2, om))
      return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    // The offset is subtracted to reach UTC. For "-03:00" it is -180, so a local 10:00 becomes
    // 13:00 UTC.
    offset_minutes = sign * (oh * 60 + om);
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                           date::day{static_cast<unsigned>(day)}};
  // Second 60 stands for a leap second and is read as the following second.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;

  SysInstant t = date::sys_days{ymd} + chr::hours{hour} + chr::minutes{minute} + chr::seconds{second} +
                 chr::microseconds{micros} - chr::minutes{offset_minutes};
  return t;
}

std::optional<date::year_month_day> parse_calendar_date(std::string_view s) {
  std::size_t pos = 0;
  bool negative = false;
  bool signed_year = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    negative = s[pos] == '-';
    signed_year = true;
    ++pos;
  }
  long long year, month, day;
  // Unsigned years take 1 to 4 digits and signed ones up to 6. Month and day take 1 or 2 digits,
  // so unpadded parts pass.
  if (!read_digits(s, pos, 1, signed_year ? 6 : 4, year) || !expect(s, pos, '-') ||
      !read_digits(s, pos, 1, 2, month) || !expect(s, pos, '-') ||
      !read_digits(s, pos, 1, 2, day) || pos != s.size())
    return std::nullopt;
  if (negative) year = -year;
  // Keeps the year within what the date library's year type holds.
  if (year < -32767 || year > 32767) return std::nullopt;
  date::year_month_day ymd{date::year{static_cast<int>(year)},
                           date::month{static_cast<unsigned>(month)},
                           date::day{static_cast<unsigned>(day)}};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

std::string today_local_date() {
  return format_local_date(date::floor<date::days>(to_local(now())));
}

std::string local_date_of(std::string_view time_text) {
  // An instant gives its São Paulo date. Other text of 10 bytes or more gives its first 10 bytes,
  // cut back to a UTF-8 boundary; shorter text gives today.
  if (auto instant = parse_rfc3339(time_text))
    return format_local_date(date::floor<date::days>(to_local(*instant)));
  if (time_text.size() < 10) return today_local_date();
  return utf8_prefix(time_text, 10);
}

std::string local_day_start_utc(std::string_view date_text) {
  date::local_days day;
  // Unparseable date text means today's local day.
  if (auto ymd = parse_calendar_date(date_text))
    day = date::local_days{*ymd};
  else
    day = date::floor<date::days>(to_local(now()));
  // Midnight itself may have been skipped (the clocks moved forward at 00:00,
  // as on 2018-11-04); the day then starts when the clocks jumped.
  date::sys_seconds start = to_sys(date::local_seconds{day});
  return format_timestamp(chr::time_point_cast<chr::milliseconds>(start));
}

std::string add_days_to_date(std::string_view date_text, std::int64_t days) {
  auto ymd = parse_calendar_date(date_text);
  if (!ymd) return std::string(date_text);
  // Past the calendar range the date library supports the text comes back
  // unchanged.
  constexpr std::int64_t kMaxShift = 30'000'000;
  if (days > kMaxShift || days < -kMaxShift) return std::string(date_text);
  date::year_month_day moved{date::sys_days{*ymd} + date::days{days}};
  if (!moved.ok() || static_cast<int>(moved.year()) < -32767 ||
      static_cast<int>(moved.year()) > 32767)
    return std::string(date_text);
  // The result is always written padded, so unpadded input comes back in padded form.
  return format_calendar_date(moved);
}

std::int64_t rfc3339_to_epoch_ms(std::string_view time_text) {
  auto instant = parse_rfc3339(time_text);
  // Unparseable text gives 0. The instant is floored to milliseconds, which drops any finer
  // digits.
  if (!instant) return 0;
  return date::floor<chr::milliseconds>(*instant).time_since_epoch().count();
}

bool is_valid_booking_date(std::string_view date_text, std::string_view today) {
  // A byte-order comparison, which holds for the padded form. The round trip below then refuses
  // any text not in that form, such as an unpadded month.
  if (date_text < today) return false;
  auto ymd = parse_calendar_date(date_text);
  if (!ymd) return false;
  return format_calendar_date(*ymd) == date_text;
}

}  // namespace kv
