/*
 * Turns a booking request body into a BookingRequest and then stores its slots under one new
 * reservation code. normalize_booking_request validates shapes, trims texts, picks a payment
 * method and parses the slots; its errors are the bare 400 texts. create_bookings checks the
 * owner's price override and every slot against the rules and the request's earlier slots, then
 * inserts one CONFIRMADO row and queues one upsert outbox operation per slot, summing the prices.
 * For PIX_ONLINE it then builds the charge text for the total. post_bookings normalises outside
 * the store and runs creation in a write operation, publishing under the reservation code.
 */
#include "catalogue/booking_creation.h"

#include <cmath>

#include "catalogue/amount_limits.h"
#include "catalogue/request_text.h"
#include "catalogue/record_members.h"
#include "shell/server/operation.h"
#include "store/dates.h"
#include "store/ids.h"
#include "store/json_fields.h"
#include "store/outbox.h"
#include "store/pix_br_code.h"
#include "store/staff_lookups.h"
#include "store/text_limits.h"

namespace kv {

using nlohmann::json;

namespace {

constexpr const char* kNameAndSlotText = "Selecione ao menos um horário e informe seu nome.";
constexpr const char* kOwnerPriceText = "FORBIDDEN:Apenas o dono da arena pode alterar o valor da reserva.";
constexpr const char* kNegativePriceText = "Valor da reserva inválido.";
constexpr const char* kTooManySlotsText = "Muitos horários em uma só reserva (máximo 500).";

// Each slot costs one overlap query under the store lock, so one request may
// not hold the store for long.
constexpr std::size_t kMaxSlotsPerRequest = 500;

// Refusals without one of these prefixes are answered with 500.
constexpr ErrorPrefix kCreationPrefixes[] = {kConflictPrefix, kForbiddenPrefix, kBadPrefix};
constexpr ErrorMapping kCreationErrors{kCreationPrefixes, 500};

bool has_string_date(const json& value) {
  auto it = value.find("date");
  return it != value.end() && it->is_string();
}

// round(rate × hours) in cents, refused beyond the amount range.
Result<std::int64_t> slot_price(std::int64_t hourly_rate, double hours) {
  const long double price = std::round(static_cast<long double>(hourly_rate) * static_cast<long double>(hours));
  if (!(price >= -kMaxAmount && price <= kMaxAmount)) return Error(kAmountOutOfRangeText);
  return static_cast<std::int64_t>(price);
}

}  // namespace

Result<BookingRequest> normalize_booking_request(const json& body) {
  const json* slots = nullptr;
  if (body.is_object()) {
    auto it = body.find("slots");
    if (it != body.end() && it->is_array()) slots = &*it;
  }
  if (slots) {
    // The slot limit is checked before any slot is parsed, so 501 slots refuse the whole request.
    if (slots->size() > kMaxSlotsPerRequest) return Error(kTooManySlotsText);
    // In the list form every slot must carry a string date; only the single-slot form may leave
    // the date out.
    for (const json& element : *slots)
      if (!element.is_object() || !has_string_date(element)) return Error(kBookingDateText);
  } else if (json_has_member(body, "date") && !has_string_date(body)) {
    return Error(kBookingDateText);
  }

  BookingRequest request;
  request.customer_name = json_trimmed_string(body, "customerName").value_or("");
  request.customer_phone = json_trimmed_string(body, "customerPhone").value_or("");
  // Students are read only for AULA. Other types store the dump of an empty list.
  request.type = json_get_string(body, "type").value_or("AVULSO");
  if (request.type == "AULA") request.students = json_students(body);
  request.students_json = json(request.students).dump(-1, ' ', false, json::error_handler_t::replace);
  request.notes = json_trimmed_string(body, "notes").value_or("");
  if (auto refusal = text_bound_refusal({{request.customer_name},
                                         {request.customer_phone},
                                         {request.type},
                                         {request.notes, TextKind::Note}}))
    return Error(*refusal);
  const std::string method = json_get_string(body, "paymentMethod").value_or("");
  // A missing or unknown payment method falls back to PRESENCIAL.
  request.payment_method =
      method == "CARTAO_ONLINE" || method == "PIX_ONLINE" || method == "PRESENCIAL" ? method : "PRESENCIAL";

  if (slots) {
    // List elements without a string courtId or a numeric startHour are dropped, not refused. If
    // every element is dropped, the name-and-slot text answers.
    for (const json& element : *slots)
      if (auto slot = parse_booking_slot(element)) request.slots.push_back(std::move(*slot));
  } else if (auto slot = parse_booking_slot(body)) {
    // A single slot without a date books today.
    if (!json_has_member(body, "date")) slot->date = today_local_date();
    request.slots.push_back(std::move(*slot));
  }
  if (request.customer_name.empty() || request.slots.empty()) return Error(kNameAndSlotText);

  // CARTAO_ONLINE is recorded as paid whatever the body's paid says.
  request.paid = json_get_bool(body, "paid") == std::optional<bool>(true) || request.payment_method == "CARTAO_ONLINE";
  request.price_cents = json_get_i64(body, "priceCents");
  // The range is checked before the sign, so a negative amount beyond the range gets the range
  // text.
  if (request.price_cents && !amount_in_range(*request.price_cents))
    return Error(kAmountOutOfRangeMessage);
  if (request.price_cents && *request.price_cents < 0) return Error(kNegativePriceText);
  return request;
}

Result<json> create_bookings(sql::Connection& conn, const BookingRequest& request) {
  // Any given price needs the DONO role, even one equal to the computed price.
  if (request.price_cents && current_staff_role(conn) != std::optional<std::string>("DONO"))
    return Error(kOwnerPriceText);
  KV_ASSIGN(BookingRules rules, load_booking_rules(conn));

  const std::string today = today_local_date();
  std::vector<StoredSlot> checked;
  for (const BookingSlot& slot : request.slots) {
    // The date text is bare for normalisation's 400, so BAD: is added here for the write
    // operation's mapping.
    if (!is_valid_booking_date(slot.date, today)) return Error(std::string("BAD:") + kBookingDateText);
    StoredSlot stored = stored_slot_of(slot);
    // `checked` holds the request's earlier slots, so two overlapping slots in one request
    // conflict with each other. No booking is excluded, since none of these is stored yet.
    KV_TRY(check_booking_slot(conn, rules, stored, "", checked));
    checked.push_back(std::move(stored));
  }

  // Every slot shares one reservation code and one timestamp.
  const std::string code = new_reservation_code();
  const std::string now = now_rfc3339();
  json bookings = json::array();
  std::int64_t total = 0;
  for (std::size_t i = 0; i < request.slots.size(); ++i) {
    const BookingSlot& slot = request.slots[i];
    const SlotMinutes& minutes = checked[i].minutes;
    // at() finds the court, because check_booking_slot already refused courts missing from
    // active_courts.
    const json& court = rules.active_courts.at(slot.court_id);
    // A court without an integer hourlyRate is priced at 8000 cents per hour.
    std::int64_t rate = 8000;
    if (auto it = court.find("hourlyRate"); it != court.end() && it->is_number_integer()) rate = *it;
    std::int64_t price = 0;
    // The owner's price applies only to a single-slot request. With several slots it is ignored
    // and each slot is priced from its court's rate.
    if (request.slots.size() == 1 && request.price_cents) {
      price = *request.price_cents;
    } else {
      // Pricing uses the clamped fractional hours, not the rounded minutes.
      KV_ASSIGN(price, slot_price(rate, slot.duration_hours));
    }
    // add_amounts refuses a running total that would leave its range.
    KV_ASSIGN(total, add_amounts(total, price));

    const ClockTime start = clock_time_of_minutes(minutes.start);
    // Stored duration_hours rounds up to whole hours: 90 minutes stores 2, while duration_minutes
    // keeps 90.
    const std::int64_t duration_hours = whole_hours_of_minutes(minutes.duration);
    const std::int64_t duration_minutes = minutes.duration;
    const std::string id = new_uuid();
    // created_at and updated_at both bind ?18, the same now.
    KV_TRY(conn.execute(
        "INSERT INTO bookings(id, reservation_code, arena_id, court_id, customer_name, customer_phone, date, "
        "start_hour, start_minute, duration_hours, duration_minutes, price_cents, type, status, payment_method, "
        "paid, notes, students_json, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
        "?11, ?12, ?13, 'CONFIRMADO', ?14, ?15, ?16, ?17, ?18, ?18)",
        {id, code, rules.arena_id, slot.court_id, request.customer_name, request.customer_phone, slot.date,
         start.hour, start.minute, duration_hours, duration_minutes, price, request.type, request.payment_method,
         request.paid, request.notes, request.students_json, now}));
    // startHour is rebuilt from the rounded clock time (9:30 gives 9.5), while durationHours is
    // the requested clamped value.
    json payload = {{"id", id},
                    {"reservationCode", code},
                    {"arenaId", rules.arena_id},
                    {"courtId", slot.court_id},
                    {"customerId", nullptr},
                    {"customerName", request.customer_name},
                    {"customerPhone", request.customer_phone},
                    {"date", slot.date},
                    {"startHour", stored_start_hours(start)},
                    {"startMinute", start.minute},
                    {"durationHours", slot.duration_hours},
                    {"durationMinutes", duration_minutes},
                    {"priceCents", price},
                    {"type", request.type},
                    {"status", "CONFIRMADO"},
                    {"paymentMethod", request.payment_method},
                    {"paid", request.paid},
                    {"orderId", nullptr},
                    {"notes", request.notes},
                    {"students", request.students},
                    {"createdAt", now},
                    {"updatedAt", now},
                    {"court", court}};
    KV_TRY(enqueue_outbox_op(conn, "booking", id, "upsert", payload));
    bookings.push_back(std::move(payload));
  }

  // The charge text is built before the commit: a key it cannot carry
  // refuses the whole request and nothing is stored.
  json pix_code = nullptr;
  // pixKey is returned for every payment method, empty when the arena has none.
  const std::string pix_key = text_member_or(rules.arena, "pixKey", "");
  if (request.payment_method == "PIX_ONLINE") {
    // The total must fit a PIX amount before the charge text is built.
    if (!pix_amount_fits(total)) return Error(kAmountOutOfRangeText);
    auto text = build_pix_br_code(pix_key, text_member_or(rules.arena, "name", "Kivrotan"),
                                  text_member_or(rules.arena, "city", "Teresina"), total, code);
    // The builder's message is prefixed BAD: so the mapping answers it as a bad request.
    if (!text) return Error("BAD:" + text.error().message);
    pix_code = *text;
  }
  // "booking" is the first slot's payload, kept beside the full list.
  return json{{"reservationCode", code}, {"paymentMethod", request.payment_method},
              {"paid", request.paid},    {"totalCents", total},
              {"pixCode", pix_code},     {"pixKey", pix_key},
              {"booking", bookings[0]},  {"bookings", bookings}};
}

HttpResponse post_bookings(const ApiState& state, const HttpRequest& http) {
  auto request = normalize_booking_request(http.body);
  // Normalisation runs before the write operation, so a malformed body never touches the store.
  if (!request) return api_error(400, request.error().message);
  return run_write_operation(state, kCreationErrors, [&](sql::Connection& conn) -> Result<OpSuccess> {
    KV_ASSIGN(json reply, create_bookings(conn, *request));
    // The creation is published under the reservation code, not a booking id.
    std::string code = reply["reservationCode"];
    return OpSuccess::created(reply).publish("bookings", "created", code);
  });
}

}  // namespace kv
