/*
 * Builds report periods from local calendar dates. The UTC bounds run from start_date's local
 * midnight to the midnight after end_date, so the end bound is exclusive. The finance period
 * refuses bad input, while the staff statistics period falls back to defaults instead.
 */
#include "backoffice/report_period.h"

#include "backoffice/calendar_text.h"
#include "store/dates.h"

namespace kv {

ReportPeriod make_report_period(std::string start_date, std::string end_date) {
  ReportPeriod p;
  p.start_utc = local_day_start_utc(start_date);
  // A one-day period has equal dates; end_utc is the next local midnight, which keeps that whole
  // day inside [start_utc, end_utc).
  p.end_utc = local_day_start_utc(add_days_to_date(end_date, 1));
  p.start_date = std::move(start_date);
  p.end_date = std::move(end_date);
  return p;
}

std::optional<ReportPeriod> finance_report_period(const std::optional<std::string>& start,
                                                  const std::optional<std::string>& end) {
  const std::string today = today_local_date();
  // today minus 6 through today is seven days, counting both ends.
  std::string start_date = start.value_or(add_days_to_date(today, -6));
  std::string end_date = end.value_or(today);
  // An end more than 365 days after start is refused, capping a period at 366 days counting both
  // ends.
  if (!is_exact_calendar_date(start_date) || !is_exact_calendar_date(end_date) || start_date > end_date ||
      end_date > add_days_to_date(start_date, 365))
    return std::nullopt;
  return make_report_period(std::move(start_date), std::move(end_date));
}

ReportPeriod staff_stats_period(const std::optional<std::string>& start, const std::optional<std::string>& end) {
  const std::string today = today_local_date();
  std::string start_date = start.value_or("");
  // today minus 29 through today makes the default 30 days.
  if (!is_exact_calendar_date(start_date)) start_date = add_days_to_date(today, -29);
  std::string end_date = end.value_or(today);
  if (!is_exact_calendar_date(end_date) || end_date < start_date) end_date = today;
  return make_report_period(std::move(start_date), std::move(end_date));
}

}  // namespace kv
