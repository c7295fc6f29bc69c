/*
 * Applies a PATCH to a booking inside a write operation and answers with the stored result. A body
 * with markGroupPaid and a reservation code marks every payable booking of that code paid. Any
 * other body rewrites one booking's status, paid flag, payment method, notes and students, keeping
 * stored values for absent members. Each path checks first, then updates, then queues an outbox
 * operation. Refusals carry BAD: or CONFLICT: prefixes through kChangeErrors, and unprefixed texts
 * take its 404. Leaving CANCELADO reruns the slot checks of booking_slots, with the booking
 * excluded from its own overlap test.
 */
#include "catalogue/booking_change.h"

#include <optional>
#include <vector>

#include "catalogue/booking_slots.h"
#include "catalogue/request_text.h"
#include "shell/server/operation.h"
#include "store/active_arena.h"
#include "store/booking_charges.h"
#include "store/dates.h"
#include "store/json_fields.h"
#include "store/list_loaders.h"
#include "store/outbox.h"
#include "store/row_readers.h"
#include "store/text_limits.h"
#include "store/value_readers.h"

namespace kv {

using nlohmann::json;

namespace {

// Unprefixed, so kChangeErrors answers it with 404.
constexpr const char* kBookingNotFoundText = "Reserva não encontrada.";
constexpr const char* kAwaitingPaymentText = "BAD:Aguarde a confirmação do pagamento online.";

constexpr ErrorPrefix kChangePrefixes[] = {kBadPrefix, kConflictPrefix};
constexpr ErrorMapping kChangeErrors{kChangePrefixes, 404};

// A booking whose court line stands live on an open comanda is received
// through that comanda: marking it paid here would charge the hour twice.
constexpr const char* kChargedOnComandaText = "CONFLICT:Reserva lançada em comanda aberta: receba pela comanda.";

Result<json> mark_group_paid(sql::Connection& conn, const std::string& code, const json& body) {
  // A group payment without a method is recorded as PIX_ONLINE.
  const std::string method = json_get_string(body, "paymentMethod").value_or("PIX_ONLINE");
  KV_TRY(check_texts({{code}, {method}}));
  // The comanda check runs before the UPDATE, so a refusal writes nothing.
  KV_ASSIGN(bool charged, reservation_charged_on_open_comanda(conn, code));
  if (charged) return Error(kChargedOnComandaText);
  // Bookings still awaiting online payment or cancelled stay unpaid. Matching no row is not an
  // error: the outbox operation is still queued and ok is returned.
  KV_TRY(conn.execute(
      "UPDATE bookings SET paid = 1, payment_method = ?1, updated_at = ?2 WHERE reservation_code = ?3 "
      "AND status NOT IN ('AGUARDANDO_PAGAMENTO', 'CANCELADO')",
      {method, now_rfc3339(), code}));
  // The outbox operation is keyed by the reservation code, not by a booking id.
  KV_TRY(enqueue_outbox_op(conn, "booking", code, "mark_group_paid",
                           json{{"reservationCode", code}, {"paymentMethod", method}}));
  return json{{"ok", true}};
}

// The slot a stored booking occupies, for the checks of a reactivation.
Result<StoredSlot> stored_slot(sql::Connection& conn, const std::string& booking_id) {
  // An absent booking comes back as query_row's no-rows error.
  return conn.query_row<StoredSlot>(
      "SELECT court_id, date, start_hour, start_minute, duration_hours, duration_minutes FROM bookings WHERE id = ?1",
      {booking_id}, [](const sql::Row& row) -> Result<StoredSlot> {
        StoredSlot slot;
        // A missing court id becomes empty, which the court lookup of check_booking_slot then
        // refuses.
        slot.court_id = lenient_text(row, "court_id").value_or("");
        slot.date = lenient_text(row, "date").value_or("");
        // Hours that cannot be read or converted refuse the reactivation as a bad court or time.
        auto minutes = read_booking_slot_row(row);
        if (!minutes) return Error(kBadCourtOrTimeText);
        slot.minutes = *minutes;
        return slot;
      });
}

// The stored date must pass the same date check as a new booking, against today, before the rules
// and the slot are loaded.
Status check_reactivation(sql::Connection& conn, const std::string& booking_id, const std::string& date) {
  if (!is_valid_booking_date(date, today_local_date())) return Error(std::string("BAD:") + kBookingDateText);
  KV_ASSIGN(BookingRules rules, load_booking_rules(conn));
  KV_ASSIGN(StoredSlot slot, stored_slot(conn, booking_id));
  // The booking's own id is excluded so its stored row does not overlap itself. There are no
  // earlier slots to compare within a reactivation.
  return check_booking_slot(conn, rules, slot, booking_id, {});
}

}  // namespace

Result<json> update_booking(sql::Connection& conn, const json& body, const std::string& booking_id) {
  KV_ASSIGN(std::string arena_id, resolve_active_arena_id(conn));
  KV_ASSIGN(KeyedList courts, list_courts(conn, arena_id, false));
  const std::string now = now_rfc3339();

  auto code = json_get_string(body, "reservationCode");
  // The group path returns before the booking is loaded, so the id from the path is neither read
  // nor checked there.
  if (json_get_bool(body, "markGroupPaid") == std::optional<bool>(true) && code && !code->empty())
    return mark_group_paid(conn, *code, body);

  auto stored = query_booking_for_update(conn, {booking_id});
  if (!stored) {
    // A missing booking becomes the unprefixed not-found text, answered with 404.
    if (stored.error().no_rows()) return Error(kBookingNotFoundText);
    return std::move(stored).error();
  }
  BookingForUpdate booking = std::move(stored).value();
  // The mere presence of a member refuses the change, even with the stored value. Notes and
  // students can still be changed while the booking awaits payment.
  if (booking.status == "AGUARDANDO_PAGAMENTO" &&
      (json_has_member(body, "status") || json_has_member(body, "paid") || json_has_member(body, "paymentMethod")))
    return Error(kAwaitingPaymentText);

  const auto given_status = json_get_string(body, "status");
  const auto given_method = json_get_string(body, "paymentMethod");
  const auto given_notes = json_get_string(body, "notes");
  KV_TRY(check_texts({{given_status}, {given_method}, {given_notes, TextKind::Note}}));
  // Absent members keep their stored values. An empty body therefore rewrites the row unchanged,
  // bumps updated_at and still queues an update.
  const std::string status = given_status.value_or(booking.status);
  // Only a move out of CANCELADO is rechecked: for example, CANCELADO to CONFIRMADO. Staying
  // cancelled or moving into CANCELADO skips the slot checks.
  if (booking.status == "CANCELADO" && status != booking.status)
    KV_TRY(check_reactivation(conn, booking_id, booking.date));
  const auto given_paid = json_get_bool(body, "paid");
  // Only paid=true is checked against open comandas; paid=false is accepted even while a comanda
  // charges the booking.
  if (given_paid == std::optional<bool>(true)) {
    KV_ASSIGN(std::vector<std::string> charging, open_comandas_charging_booking(conn, booking_id));
    if (!charging.empty()) return Error(kChargedOnComandaText);
  }
  const bool paid = given_paid.value_or(booking.paid != 0);
  const std::string method = given_method.value_or(booking.payment_method);
  const std::string notes = given_notes.value_or(booking.notes);
  std::string students = booking.students_json;
  // The students list is replaced whole. The replace handler substitutes invalid UTF-8 instead of
  // throwing while dumping.
  if (json_has_member(body, "students")) students = json(json_students(body)).dump(-1, ' ', false, json::error_handler_t::replace);

  KV_TRY(conn.execute(
      "UPDATE bookings SET status=?1, paid=?2, payment_method=?3, notes=?4, students_json=?5, updated_at=?6 "
      "WHERE id=?7",
      {status, paid, method, notes, students, now, booking_id}));
  // The payload's students are parsed back from the stored text, so they match what was written.
  json payload = {{"id", booking_id}, {"status", status}, {"paid", paid}, {"paymentMethod", method},
                  {"notes", notes},   {"students", parse_stored_json(students)}};
  KV_TRY(enqueue_outbox_op(conn, "booking", booking_id, "update", payload));
  // The booking is reloaded so the reply shows the row as stored, court included.
  KV_ASSIGN(json record, load_booking_by_id(conn, booking_id, courts.by_id));
  return json{{"booking", record}};
}

HttpResponse patch_booking(const ApiState& state, const HttpRequest& request) {
  const std::string& id = request.params.at("id");
  return run_write_operation(state, kChangeErrors, [&](sql::Connection& conn) -> Result<OpSuccess> {
    KV_ASSIGN(json reply, update_booking(conn, request.body, id));
    // The change is published under the booking id.
    return OpSuccess::ok(reply).publish("bookings", "updated", id);
  });
}

}  // namespace kv
