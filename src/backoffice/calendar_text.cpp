/*
 * Accepts a date only if it round-trips unchanged through parse and format.
 */
#include "backoffice/calendar_text.h"

#include "store/dates.h"

namespace kv {

bool is_exact_calendar_date(std::string_view text) {
  if (text.size() != 10) return false;
  auto day = parse_calendar_date(text);
  return day && format_calendar_date(*day) == text;
}

}  // namespace kv
