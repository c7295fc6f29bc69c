// Which court hours a comanda has itself received.
//
// A live court line (no product, destination QUADRA, kitchen status not
// CANCELADO) is received on its comanda when the comanda's payments, refunds
// counted, cover the total of its live lines (above 0); or when the payments
// that stand name all its units among their paid items while the comanda's
// payments, refunds counted, still cover every unit those payments name.
// A refund is a payment with a negative amount; a payment stands while no
// refund carries its Mercado Pago payment id. A refund that carries none, or
// one that no payment has, could be of any payment: hence the second
// condition, which such a refund can make fail.
//
// Closing a comanda settles the bookings of the court lines it has received.
// While a live court line charges a booking already paid that its comanda
// has not received (paid at the desk, online or on another computer), the
// comanda takes no payment until that line goes.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

// Why a comanda whose live court line charges a booking paid elsewhere takes
// no payment.
inline constexpr const char* kChargedBookingPaidText = "Reserva já paga: cancele o item da quadra.";

// Units of each item named among the payments' paid items (itemsPaid), by
// item id; entries without a text itemId or an integer quantity count
// nothing. Wide: 64-bit quantities of many payments never wrap.
std::map<std::string, __int128> units_named_by(const std::vector<nlohmann::json>& payments);

struct ReceivedCourtLines {
  bool total_covered = false;      // the payments cover the live total, above 0
  std::vector<std::string> lines;  // ids of the live court lines received, in item order
};

// The comanda's live court lines received, from its items and payments as
// the list loaders give them.
ReceivedCourtLines received_court_lines(const std::vector<nlohmann::json>& items,
                                        const std::vector<nlohmann::json>& payments);

// Settles, as the comanda closes at `now`, the court hours it has received:
// when its payments (the closing one included) cover its live total, every
// booking its live court lines charge and the bookings linked to it that no
// court line records (settle_bookings_charged_by); otherwise the bookings of
// the court lines received.
Status settle_received_bookings(sql::Connection& conn, const std::string& order_id,
                                const std::vector<nlohmann::json>& items, const std::vector<nlohmann::json>& payments,
                                const std::string& now);

// Whether a live court line of the comanda charges a booking already paid
// that the comanda has not received.
Result<bool> charges_booking_paid_elsewhere(sql::Connection& conn, const std::string& order_id);

}  // namespace kv
