// Which booking a court line charges, for the lines that do not say.
//
// A court line is an order_items row without a product whose destination is
// QUADRA; its description names the court and the booked hours ("Quadra 1 —
// 08:00 às 09:00"). Lines written before a line recorded its booking, and
// lines pulled from the remote service without one, are matched among the
// bookings linked to their comanda (bookings.order_id names it) that no line
// of that comanda records yet. The rules run one at a time, each over all
// the comanda's lines still unmatched:
//   1. the same court and hours (the court's name as it stands now);
//   2. the same hours (the court was renamed since the line was written);
//   3. the one booking left, when exactly one line and one booking are left.
// A line takes at most one booking and a booking at most one line. Within a
// rule live lines are served before cancelled ones, older lines before newer
// ones, and each takes the first booking it fits by date and hour. A line
// that fits none keeps no booking.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

// "08:00 às 09:00": the booked hours; an end at exactly 24 reads 00.
std::string booking_hours_text(int64_t start_hour, int64_t duration_hours);

// "Quadra 1 — 22:00 às 00:00": the court and the booked hours, as a court
// line describes its booking.
std::string booking_line_description(std::string_view court_name, int64_t start_hour, int64_t duration_hours);

// Gives every court line that records no booking, on a comanda linked to a
// booking that none of its lines records, the booking it charges by the
// rules above, and records it. A line that records a booking keeps it; a
// line that fits none is tried again the next time.
Status match_unrecorded_court_lines(sql::Connection& conn);

}  // namespace kv
