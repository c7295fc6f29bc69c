// Where a court booking stands charged.
//
// A comanda charges a booking through a live court line: an order_items row
// whose booking_id names the booking and whose kitchen status is not
// CANCELADO. While such a line stands on a comanda that is still ABERTA the
// hour is to be received through that comanda, and nowhere else: another
// comanda may not charge it and the desk may not mark it paid. So it is,
// too, with a booking linked to an open comanda (bookings.order_id) that no
// court line records at all: a link older than the lines' record, whose
// hour that comanda charges through a line that does not say so.
// Closing a comanda with its total received settles the bookings its live
// court lines charge, and the bookings linked to it that no court line
// records at all, as they always were.
#pragma once

#include <string>
#include <vector>

#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

// The ids of the open comandas charging the booking: one per live court
// line of it on an open comanda (a comanda holding two appears twice), and
// the open comanda it is linked to when no court line records it.
Result<std::vector<std::string>> open_comandas_charging_booking(sql::Connection& conn, const std::string& booking_id);

// Whether some booking of the reservation code is charged on an open
// comanda, as above.
Result<bool> reservation_charged_on_open_comanda(sql::Connection& conn, const std::string& reservation_code);

// The live court lines of the comanda that charge a booking already paid.
Result<std::vector<std::string>> live_lines_charging_paid_bookings(sql::Connection& conn,
                                                                   const std::string& order_id);

// Marks paid and CONCLUIDO, at `now`, every booking that a live court line
// of the comanda charges and every booking linked to the comanda that no
// court line records; gives how many changed.
Result<int64_t> settle_bookings_charged_by(sql::Connection& conn, const std::string& order_id, const std::string& now);

// Marks paid and CONCLUIDO, at `now`, the bookings that the given live court
// lines charge; gives how many changed.
Result<int64_t> settle_bookings_charged_by_lines(sql::Connection& conn, const std::vector<std::string>& line_ids,
                                                 const std::string& now);

}  // namespace kv
