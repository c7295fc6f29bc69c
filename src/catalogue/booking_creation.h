// Booking creation: one request books one or more court slots for one
// customer under one reservation code.
//
// The handler normalises the body into a BookingRequest; the body checks every
// slot (date, court, opening hours, stored bookings and the request's own
// earlier slots) before anything is written, prices each slot from the
// court's hourly rate (or the owner's price for a single slot), writes one
// row and one booking/upsert outbox operation per slot, and for online PIX
// builds the charge text for the whole amount. A refusal stores nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue/booking_slots.h"
#include "shell/server/api_state.h"
#include "shell/server/http_types.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

struct BookingRequest {
  std::optional<std::int64_t> price_cents;  // the owner's override
  std::vector<BookingSlot> slots;
  std::string customer_name;
  std::string customer_phone;
  std::string type;
  std::string payment_method;  // PRESENCIAL, PIX_ONLINE or CARTAO_ONLINE
  bool paid = false;
  std::string notes;
  std::string students_json;
  std::vector<std::string> students;
};

// The request, or the 400 text to answer (without prefix).
Result<BookingRequest> normalize_booking_request(const nlohmann::json& body);

// The reply {reservationCode, paymentMethod, paid, totalCents, pixCode, pixKey,
// booking, bookings}, or a prefixed refusal.
Result<nlohmann::json> create_bookings(sql::Connection& conn, const BookingRequest& request);

HttpResponse post_bookings(const ApiState& state, const HttpRequest& request);

}  // namespace kv
