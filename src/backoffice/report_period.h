// ReportPeriod: whole local calendar days (America/Sao_Paulo), both ends
// included, with the UTC bounds [startUtc, endUtc) that stored timestamps
// are compared with as text. Local midnight follows the zone's history, so a
// day on which the clocks changed lasts 23 or 25 hours.
#pragma once

#include <optional>
#include <string>

namespace kv {

struct ReportPeriod {
  std::string start_date;
  std::string end_date;
  std::string start_utc;  // local midnight that begins start_date
  std::string end_utc;    // local midnight that begins the day after end_date
};

ReportPeriod make_report_period(std::string start_date, std::string end_date);

// The finance report's period from its query members: by default the last
// seven days, today included. None when a date is not an exact calendar
// date, start is after end, or the period spans more than 366 days.
std::optional<ReportPeriod> finance_report_period(const std::optional<std::string>& start,
                                                  const std::optional<std::string>& end);

// The staff statistics' period: by default the last 30 days, today included;
// a bad start falls back to the default, a bad end (or one before start) to today.
ReportPeriod staff_stats_period(const std::optional<std::string>& start, const std::optional<std::string>& end);

}  // namespace kv
