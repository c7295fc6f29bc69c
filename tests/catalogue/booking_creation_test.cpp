/*
 * Drives POST /api/bookings through a fixture that pins the clock to noon in São Paulo and can
 * plant rows straight into the bookings table. Each test builds a request body from slot objects,
 * posts it, and checks the status, the Portuguese error text, the stored columns, the sync outbox
 * and the emitted events. Parameterised suites cover overlap with stored and sibling slots,
 * rounding of starts and lengths to whole minutes, request size, dates, opening hours, price
 * overrides, PIX limits and payment methods. Refusals are expected to leave booking and outbox
 * counts unchanged and emit no event.
 */
#include "catalogue_fixture.h"

#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "catalogue/booking_slots.h"
#include "store/dates.h"
#include "store/fixed_clock.h"

namespace kv::test {
namespace {

// 12:00 in São Paulo on 2030-03-10.
constexpr const char* kNoon = "2030-03-10T15:00:00.000Z";

// Base for every test here: helpers that build slot and request JSON for Quadra Areia 01, and that
// insert rows for requests to collide with, without going through the endpoint.
class Bookings : public CatalogueApi {
 protected:
  // Built with each fixture, so requests see noon on that day unless a test opens its own clock;
  // today_past_hour relies on this, since a 07:00 start today is accepted although noon has
  // passed.
  kv::testing::FixedClock clock{kNoon};

  std::string areia01() { return court_id("Quadra Areia 01"); }

  // Hours are doubles so tests can ask for fractional starts such as 18.5 (18:30) or 18.999, which
  // the endpoint must round to whole minutes; the default length is one hour.
  json slot(const std::string& date, double start, double hours = 1) {
    return {{"courtId", areia01()}, {"date", date}, {"startHour", start}, {"durationHours", hours}};
  }
  // Members of extra are copied over the body, so a test can add priceCents, paymentMethod or
  // notes, or replace the name "Ana".
  json request(json slots, json extra = json::object()) {
    json body = {{"customerName", "Ana"}, {"slots", std::move(slots)}};
    for (auto& [k, v] : extra.items()) body[k] = v;
    return body;
  }
  // Writes a row with no validation, as a stored booking for requests to conflict with.
  // std::nullopt minutes stands for a row without duration_minutes; the overlap cases show its
  // length then comes from the whole duration_hours, and when minutes are given they decide. The
  // default id allows one such row per test unless another id is passed.
  void store_booking(const std::string& date, int hour, int minute, int hours, std::optional<int> minutes,
                     const std::string& status = "CONFIRMADO", const std::string& id = "stored") {
    exec("INSERT INTO bookings(id, reservation_code, arena_id, court_id, customer_name, customer_phone, date, "
         "start_hour, start_minute, duration_hours, duration_minutes, price_cents, status, created_at, updated_at) "
         "VALUES (?1, 'KV-STORED', ?2, ?3, 'Outro', '(86) 99988-9876', ?4, ?5, ?6, ?7, ?8, 8000, ?9, "
         "'2030-01-01T00:00:00.000Z', '2030-01-01T00:00:00.000Z')",
         {id, arena_id(), areia01(), date, hour, minute, hours, minutes, status});
  }
  // Counted before and after a refused request to show nothing was written.
  std::int64_t booking_count() { return number("SELECT COUNT(*) FROM bookings"); }
};

// ---- overlap ----

struct OverlapCase {
  const char* label;
  // Stored row: start hour and minute, whole hours, and optional minutes that take precedence over
  // the hours.
  int hour, minute, hours;
  std::optional<int> minutes;
  // Of the statuses tried, only CANCELADO leaves the hours free.
  const char* status;
  // Requested start and length in hours; expected is 201 when created or 409 on conflict.
  double start, duration;
  int expected;
};

class BookingOverlap : public Bookings, public ::testing::WithParamInterface<OverlapCase> {};

// A refusal must name the requested start as a clock time, write no booking, record no event and
// cause no wake.
TEST_P(BookingOverlap, AgainstStoredBookings) {
  const OverlapCase& c = GetParam();
  store_booking(kTomorrow, c.hour, c.minute, c.hours, c.minutes, c.status);
  const auto before = booking_count();
  auto r = call("POST", "/api/bookings", request(json::array({slot(kTomorrow, c.start, c.duration)})));
  EXPECT_EQ(r.status, c.expected) << r.text;
  if (c.expected == 409) {
    EXPECT_EQ(r.body["error"], "O horário " + clock_text_of(c.start) + " em Quadra Areia 01 (" + kTomorrow +
                                   ") já está reservado.");
    EXPECT_EQ(booking_count(), before);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(wakes, 0);
  }
}

// Stored 19:00–20:00: 18–19 and 20–21 only touch it and pass, 18:30–19:30 overlaps. A stored 17:00
// row of 2 hours covers 17:00–19:00, but with 90 minutes it ends at 18:30, so an 18:30 start
// touches it. A 17:30 start of 60 minutes reaches 18:30 and blocks 18:00. 18.999 rounds to 19:00,
// so it only touches an 18:00–19:00 row.
INSTANTIATE_TEST_SUITE_P(
    Slots, BookingOverlap,
    ::testing::Values(
        OverlapCase{"touching_before", 19, 0, 1, std::nullopt, "CONFIRMADO", 18, 1, 201},
        OverlapCase{"touching_after", 19, 0, 1, std::nullopt, "CONFIRMADO", 20, 1, 201},
        OverlapCase{"half_hour_inside", 19, 0, 1, std::nullopt, "CONFIRMADO", 18.5, 1, 409},
        OverlapCase{"cancelled_never_conflicts", 18, 0, 1, std::nullopt, "CANCELADO", 18, 1, 201},
        OverlapCase{"awaiting_payment_conflicts", 18, 0, 1, std::nullopt, "AGUARDANDO_PAGAMENTO", 18, 1, 409},
        OverlapCase{"concluded_conflicts", 18, 0, 1, std::nullopt, "CONCLUIDO", 18.75, 0.5, 409},
        OverlapCase{"whole_hours_without_minutes", 17, 0, 2, std::nullopt, "CONFIRMADO", 18.5, 1, 409},
        OverlapCase{"minutes_win_over_hours", 17, 0, 2, 90, "CONFIRMADO", 18.5, 1, 201},
        OverlapCase{"stored_minute_counts", 17, 30, 1, 60, "CONFIRMADO", 18, 1, 409},
        OverlapCase{"start_rounding_to_the_end", 18, 0, 1, std::nullopt, "CONFIRMADO", 18.999, 1, 201}),
    [](const auto& info) { return std::string(info.param.label); });

// 18.999 h is 18:59.94; the message must show the rounded 19:00, carrying the minute into the hour
// instead of printing 18:60.
TEST_F(Bookings, ConflictTextNeverWritesSixtyMinutes) {
  store_booking(kTomorrow, 19, 0, 1, std::nullopt);
  auto r = call("POST", "/api/bookings", request(json::array({slot(kTomorrow, 18.999, 1)})));
  ASSERT_EQ(r.status, 409);
  EXPECT_EQ(r.body["error"], std::string("O horário 19:00 em Quadra Areia 01 (") + kTomorrow + ") já está reservado.");
}

// 18:00–19:00 and 18:30–19:30 in one body clash with each other, with no stored row involved; the
// refusal names the second slot's start and leaves no booking or outbox row behind.
TEST_F(Bookings, SlotsOfOneRequestAreCheckedAgainstEachOther) {
  const auto before = booking_count();
  const auto outbox = outbox_count();
  auto r = call("POST", "/api/bookings", request(json::array({slot(kTomorrow, 18, 1), slot(kTomorrow, 18.5, 1)})));
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body["error"], std::string("O horário 18:30 em Quadra Areia 01 (") + kTomorrow + ") já está reservado.");
  EXPECT_EQ(booking_count(), before);
  EXPECT_EQ(outbox_count(), outbox);
  EXPECT_TRUE(events().empty());

  // Touching slots, or the same hours on another day, are one reservation.
  auto ok = call("POST", "/api/bookings",
                 request(json::array({slot(kTomorrow, 18, 1), slot(kTomorrow, 19, 1.5), slot("2030-03-12", 18, 1)})));
  ASSERT_EQ(ok.status, 201) << ok.text;
  EXPECT_EQ(ok.body["bookings"].size(), 3u);
  // Implies a rate of 8000 cents an hour: 1 h, 1.5 h and 1 h give 8000 + 12000 + 8000.
  EXPECT_EQ(ok.body["totalCents"], 8000 + 12000 + 8000);
  EXPECT_EQ(number("SELECT COUNT(DISTINCT reservation_code) FROM bookings WHERE reservation_code = ?1",
                   {ok.body["reservationCode"].get<std::string>()}),
            1);
  // A created reservation gives a single event keyed by its reservation code, however many slots
  // it holds, and one wake.
  EXPECT_EQ(events(), (Events{{"bookings", "created", ok.body["reservationCode"]}}));
  EXPECT_EQ(wakes, 1);
}

// ---- stored minutes ----

// Every check runs on the minutes the row will hold: a start and a length
// that round to whole minutes must not let the stored stretch overlap what
// the requested hours seemed to miss.
struct MinuteCase {
  const char* label;
  std::optional<std::pair<int, int>> stored;  // start minute of the day and length of a stored booking
  std::vector<std::pair<double, double>> slots;  // requested (startHour, durationHours)
  int status;
  const char* clock;  // the start named by a refusal
};

class BookingMinutes : public Bookings, public ::testing::WithParamInterface<MinuteCase> {};

// stored_row: 18:01 plus 31 minutes ends 18:32, inside the stored 18:31–19:31; with 0.5 h it ends
// 18:31 and only touches. same_request: 10:01 plus 31 reaches 10:32, past the second slot's 10:31
// start, which the refusal names. past_closing: 22.4916… h is 22:29.5, stored 22:30, and 31
// minutes end at 23:01, one minute beyond up_to_closing, which ends at 23:00 and passes.
TEST_P(BookingMinutes, ChecksTheStoredMinutes) {
  const MinuteCase& c = GetParam();
  // A stored start is given as minute of the day and split here: 18 * 60 + 31 = 1111 becomes hour
  // 18, minute 31; whole hours stay 1 while the 60 minutes set its length.
  if (c.stored) store_booking(kTomorrow, c.stored->first / 60, c.stored->first % 60, 1, c.stored->second);
  json slots = json::array();
  for (auto [start, hours] : c.slots) slots.push_back(slot(kTomorrow, start, hours));
  const auto before = booking_count();
  const auto outbox = outbox_count();
  auto r = call("POST", "/api/bookings", request(slots));
  EXPECT_EQ(r.status, c.status) << r.text;
  if (c.status == 409) {
    EXPECT_EQ(r.body["error"],
              std::string("O horário ") + c.clock + " em Quadra Areia 01 (" + kTomorrow + ") já está reservado.");
  } else if (c.status == 400) {
    EXPECT_EQ(r.body["error"], "Escolha um horário dentro do funcionamento da arena.");
  }
  // Both kinds of refusal, conflict and outside opening hours, must leave tables and events
  // untouched.
  if (c.status != 201) {
    EXPECT_EQ(booking_count(), before);
    EXPECT_EQ(outbox_count(), outbox);
    EXPECT_TRUE(events().empty());
  }
}

// 18.008333333333333 h is 18:00.5, stored 18:01; 0.5083333333333333 h is
// 30.5 minutes, stored 31: each request passed the old check on its hours.
INSTANTIATE_TEST_SUITE_P(
    Slots, BookingMinutes,
    ::testing::Values(
        MinuteCase{"stored_row", std::pair{18 * 60 + 31, 60}, {{18.008333333333333, 0.5083333333333333}}, 409,
                   "18:01"},
        MinuteCase{"touching_stored_row", std::pair{18 * 60 + 31, 60}, {{18.008333333333333, 0.5}}, 201, nullptr},
        MinuteCase{"same_request",
                   std::nullopt,
                   {{10.008333333333333, 0.5083333333333333}, {10.516666666666667, 1}},
                   409,
                   "10:31"},
        MinuteCase{"same_request_touching", std::nullopt, {{10.008333333333333, 0.5}, {10.516666666666667, 1}}, 201,
                   nullptr},
        MinuteCase{"past_closing", std::nullopt, {{22.491666666666667, 0.5083333333333333}}, 400, nullptr},
        MinuteCase{"up_to_closing", std::nullopt, {{22.491666666666667, 0.5}}, 201, nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

// 18.0083 h is stored as hour 18, minute 1, and a 31-minute length keeps 31 in duration_minutes
// while duration_hours is rounded up to 1.
TEST_F(Bookings, RowsHoldTheCheckedMinutes) {
  auto r = call("POST", "/api/bookings", request(json::array({slot(kTomorrow, 18.008333333333333, 0.5083333333333333)})));
  ASSERT_EQ(r.status, 201) << r.text;
  const std::string id = r.body["booking"]["id"];
  EXPECT_EQ(number("SELECT start_hour FROM bookings WHERE id = ?1", {id}), 18);
  EXPECT_EQ(number("SELECT start_minute FROM bookings WHERE id = ?1", {id}), 1);
  EXPECT_EQ(number("SELECT duration_minutes FROM bookings WHERE id = ?1", {id}), 31);
  EXPECT_EQ(number("SELECT duration_hours FROM bookings WHERE id = ?1", {id}), 1);
}

// The reply and the queued payload carry the stored start, read as hour plus
// minutes: 18.999 is stored 19:00, never sent as 18.999 with minute 0.
TEST_F(Bookings, ReplyAndOutboxCarryTheStoredStart) {
  auto r = call("POST", "/api/bookings", request(json::array({slot(kTomorrow, 18.999, 1), slot(kTomorrow, 20.25, 1)})));
  ASSERT_EQ(r.status, 201) << r.text;
  const json& first = r.body["bookings"][0];
  EXPECT_EQ(first["startHour"], 19.0);
  EXPECT_EQ(first["startMinute"], 0);
  // 20.25 h is 20:15 and stays 20.25 in the reply, with startMinute 15.
  EXPECT_EQ(r.body["bookings"][1]["startHour"], 20.25);
  EXPECT_EQ(r.body["bookings"][1]["startMinute"], 15);
  const std::string id = first["id"];
  // The outbox row is found by the booking id as entity_id; its JSON must hold the same rounded
  // start as the reply.
  auto payload = json::parse(text("SELECT payload_json FROM sync_outbox WHERE entity_id = ?1", {id}));
  EXPECT_EQ(payload["startHour"], 19.0);
  EXPECT_EQ(payload["startMinute"], 0);
}

// ---- request size ----

TEST_F(Bookings, AtMostFiveHundredSlotsInOneRequest) {
  // Four courts with 17 hourly starts each (6 to 22) give 68 slots a day, so days 11 to 18 are
  // needed to reach 501.
  const std::vector<std::string> courts = {areia01(), court_id("Quadra Areia 02"),
                                           court_id("Quadra Areia 03 (Coberta)"), court_id("Campo Society")};
  json slots = json::array();
  // The inner size check stops partway through a day; the outer condition is only tested between
  // days, but the inner loops add nothing once 501 is reached.
  for (int day = 11; slots.size() < 501; ++day)
    for (const std::string& court : courts)
      for (int hour = 6; hour <= 22 && slots.size() < 501; ++hour)
        slots.push_back({{"courtId", court}, {"date", "2030-03-" + std::to_string(day)}, {"startHour", hour}});
  const auto before = booking_count();
  const auto outbox = outbox_count();
  auto refused = call("POST", "/api/bookings", request(slots));
  EXPECT_EQ(refused.status, 400);
  // The whole reply body must be this one error object.
  EXPECT_EQ(refused.body, json({{"error", "Muitos horários em uma só reserva (máximo 500)."}}));
  EXPECT_EQ(booking_count(), before);
  EXPECT_EQ(outbox_count(), outbox);
  EXPECT_TRUE(events().empty());

  // Drops the last slot, leaving exactly 500, the largest size accepted.
  slots.erase(slots.size() - 1);
  auto kept = call("POST", "/api/bookings", request(slots));
  // Only the start of the text is printed, as a reply for 500 bookings is long.
  ASSERT_EQ(kept.status, 201) << kept.text.substr(0, 200);
  EXPECT_EQ(booking_count(), before + 500);
}

// ---- dates ----

struct DateCase {
  const char* label;
  json body;  // slots or top-level members besides customerName
  int status;
  // Expected error text, or null when only the status is checked.
  const char* error;
};

class BookingDates : public Bookings, public ::testing::WithParamInterface<DateCase> {};

TEST_P(BookingDates, AreTodayOrLaterAndCanonical) {
  json body = GetParam().body;
  body["customerName"] = "Ana";
  // A courtId given in the case, even the empty placeholder, is replaced with the real Areia 01
  // id, at top level and in every slot; a top level without courtId stays without one.
  if (body.contains("courtId")) body["courtId"] = areia01();
  if (body.contains("slots"))
    for (auto& s : body["slots"]) s["courtId"] = areia01();
  auto r = call("POST", "/api/bookings", body);
  EXPECT_EQ(r.status, GetParam().status) << r.text;
  if (GetParam().error) {
    EXPECT_EQ(r.body["error"], GetParam().error);
  }
}

constexpr const char* kDateError = "Escolha uma data válida de hoje em diante.";
// Also the reply to an empty slots array, a non-numeric start and a blank name.
constexpr const char* kSlotError = "Selecione ao menos um horário e informe seu nome.";

// Dates must be real, zero-padded YYYY-MM-DD text, today or later; 2030-02-30 is refused as a day
// that doesn't exist. A top-level courtId and startHour without slots is accepted and dated today,
// but an empty slots array doesn't fall back to it. A start sent as the text "18" is refused, not
// parsed.
INSTANTIATE_TEST_SUITE_P(
    Bodies, BookingDates,
    ::testing::Values(
        DateCase{"yesterday", {{"slots", {{{"date", "2030-03-09"}, {"startHour", 18}}}}}, 400, kDateError},
        DateCase{"not_padded", {{"slots", {{{"date", "2030-3-11"}, {"startHour", 18}}}}}, 400, kDateError},
        DateCase{"no_such_day", {{"slots", {{{"date", "2030-02-30"}, {"startHour", 18}}}}}, 400, kDateError},
        DateCase{"today_past_hour", {{"slots", {{{"date", kToday}, {"startHour", 7}}}}}, 201, nullptr},
        DateCase{"slot_without_date", {{"slots", {{{"startHour", 18}}}}}, 400, kDateError},
        DateCase{"top_level_date_not_text", {{"courtId", ""}, {"date", 20300311}, {"startHour", 18}}, 400, kDateError},
        DateCase{"top_level_without_date_is_today", {{"courtId", ""}, {"startHour", 7}}, 201, nullptr},
        DateCase{"empty_slots_array", {{"slots", json::array()}, {"courtId", ""}, {"startHour", 18}}, 400, kSlotError},
        DateCase{"start_not_a_number", {{"slots", {{{"date", kTomorrow}, {"startHour", "18"}}}}}, 400, kSlotError}),
    [](const auto& info) { return std::string(info.param.label); });

// A name of only spaces is refused like a missing one.
TEST_F(Bookings, BlankNameIsRefused) {
  auto r = call("POST", "/api/bookings", {{"customerName", "  "}, {"slots", json::array({slot(kTomorrow, 18)})}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["error"], kSlotError);
}

// São Paulo's today while the machine's own zone is already on the next day.
TEST_F(Bookings, TodayIsSaoPauloLateInTheEvening) {
  // TZ is saved so it can be restored after the block, since setenv changes it for the whole
  // process and every later test.
  const char* old_tz = std::getenv("TZ");
  const std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "Asia/Tokyo", 1);
  ::tzset();
  {
    kv::testing::FixedClock late{"2030-03-11T02:30:00.000Z"};  // 23:30 of 2030-03-10 in São Paulo
    // Closing at 24 lets a one-hour slot at 23:00 fit, the last hour of São Paulo's day.
    exec("UPDATE arenas SET close_hour = 24");
    auto today = call("POST", "/api/bookings",
                      {{"customerName", "Ana"}, {"courtId", areia01()}, {"startHour", 23}, {"durationHours", 1}});
    ASSERT_EQ(today.status, 201) << today.text;
    EXPECT_EQ(today.body["booking"]["date"], kToday);
    // 2030-03-09 is before São Paulo's today and is refused.
    auto yesterday = call("POST", "/api/bookings", request(json::array({slot("2030-03-09", 20)})));
    EXPECT_EQ(yesterday.status, 400);
    auto explicit_today = call("POST", "/api/bookings", request(json::array({slot(kToday, 20)})));
    EXPECT_EQ(explicit_today.status, 201) << explicit_today.text;
  }
  // Unset again when TZ had no value before, since an empty TZ is not the same as none.
  if (old_tz) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// ---- opening hours ----

struct HoursCase {
  const char* label;
  const char* close_hour;  // SQL value for close_hour
  double start, duration;
  // 201 inside opening hours, 400 outside.
  int status;
};

class BookingHours : public Bookings, public ::testing::WithParamInterface<HoursCase> {};

TEST_P(BookingHours, SlotsLieWithinOpeningHours) {
  // close_hour is pasted in as SQL text, so "24" sets closing at midnight.
  exec(std::string("UPDATE arenas SET close_hour = ") + GetParam().close_hour);
  auto r = call("POST", "/api/bookings", request(json::array({slot(kTomorrow, GetParam().start, GetParam().duration)})));
  EXPECT_EQ(r.status, GetParam().status) << r.text;
  if (GetParam().status == 400) {
    EXPECT_EQ(r.body["error"], "Escolha um horário dentro do funcionamento da arena.");
  }
}

// With closing at 23: 22:00–23:00 ends exactly at closing and passes, 22:30–23:30 runs past it,
// and 05:30 starts before the 06:00 that starts_at_opening accepts. Closing at 24 lets 23:00–24:00
// pass.
INSTANTIATE_TEST_SUITE_P(Slots, BookingHours,
                         ::testing::Values(HoursCase{"ends_at_closing", "23", 22, 1, 201},
                                           HoursCase{"ends_after_closing", "23", 22.5, 1, 400},
                                           HoursCase{"starts_before_opening", "23", 5.5, 1, 400},
                                           HoursCase{"starts_at_opening", "23", 6, 1, 201},
                                           HoursCase{"midnight", "24", 23, 1, 201}),
                         [](const auto& info) { return std::string(info.param.label); });

// A court set inactive gets the same refusal as an unknown one, although its row still exists.
TEST_F(Bookings, UnknownOrRemovedCourtIsRefused) {
  exec("UPDATE courts SET active = 0 WHERE name = 'Quadra Areia 01'");
  auto r = call("POST", "/api/bookings", request(json::array({slot(kTomorrow, 18)})));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["error"], "Quadra ou horário inválido.");
}

// ---- price ----

struct PriceCase {
  const char* label;
  const char* who;  // "" for nobody signed in
  int slots;
  json price;  // null: no override
  int status;
  // Expected totalCents when created; 0 where the request is refused.
  std::int64_t total;
};

class BookingPrice : public Bookings, public ::testing::WithParamInterface<PriceCase> {};

// Only an active owner may send priceCents. The override applies to a one-slot request; with two
// slots it is ignored and each slot keeps 8000 cents, giving 16000. Reception is refused even with
// two slots, where the price would have been ignored.
TEST_P(BookingPrice, OverrideNeedsTheActiveOwner) {
  const PriceCase& c = GetParam();
  sign_in(c.who);
  json slots = json::array();
  for (int i = 0; i < c.slots; ++i) slots.push_back(slot(kTomorrow, 8 + i));
  json extra = json::object();
  if (!c.price.is_null()) extra["priceCents"] = c.price;
  auto r = call("POST", "/api/bookings", request(slots, extra));
  EXPECT_EQ(r.status, c.status) << r.text;
  if (c.status == 201) {
    EXPECT_EQ(r.body["totalCents"], c.total);
  } else if (c.status == 403) {
    EXPECT_EQ(r.body["error"], "Apenas o dono da arena pode alterar o valor da reserva.");
  } else {
    EXPECT_EQ(r.body["error"], "Valor numérico fora do limite permitido.");
  }
}

// "4999.5" as text is accepted and rounded to 5000, and 0 is a valid override. 1000000000001 is
// one cent over 10^12, which PixAmountMustFitItsField accepts for a non-PIX booking.
INSTANTIATE_TEST_SUITE_P(
    Requests, BookingPrice,
    ::testing::Values(PriceCase{"nobody", "", 1, 5000, 403, 0}, PriceCase{"reception", "recepcao", 1, 5000, 403, 0},
                      PriceCase{"owner_one_slot", "dono", 1, 5000, 201, 5000},
                      PriceCase{"owner_price_as_text", "dono", 1, "4999.5", 201, 5000},
                      PriceCase{"owner_zero", "dono", 1, 0, 201, 0},
                      PriceCase{"owner_two_slots_ignored", "dono", 2, 5000, 201, 16000},
                      PriceCase{"reception_two_slots", "recepcao", 2, 5000, 403, 0},
                      PriceCase{"no_override_needs_nobody", "", 2, nullptr, 201, 16000},
                      PriceCase{"beyond_limit", "dono", 1, 1000000000001LL, 400, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// Any negative override is refused with the same body, including the text "-0.6", and the PIX
// method doesn't change that; none of the three writes anything.
TEST_F(Bookings, NegativeOverrideIsRefused) {
  sign_in("dono");
  const auto before = booking_count();
  const auto outbox = outbox_count();
  for (json price : {json(-5000), json(-1), json("-0.6")}) {
    auto r = call("POST", "/api/bookings",
                  request(json::array({slot(kTomorrow, 18)}), {{"priceCents", price}, {"paymentMethod", "PIX_ONLINE"}}));
    EXPECT_EQ(r.status, 400) << price;
    EXPECT_EQ(r.body, json({{"error", "Valor da reserva inválido."}})) << price;
  }
  EXPECT_EQ(booking_count(), before);
  EXPECT_EQ(outbox_count(), outbox);
  EXPECT_TRUE(events().empty());
}

// A role that arrived from the remote service as "dono" is the owner.
TEST_F(Bookings, OwnerRoleIsComparedUpperCased) {
  exec("UPDATE staff_users SET role = 'dono' WHERE username = 'dono'");
  sign_in("dono");
  // priceCents 100 taking effect shows the lower-case role still counts as owner, since anyone
  // else gets 403.
  auto r = call("POST", "/api/bookings", request(json::array({slot(kTomorrow, 18)}), {{"priceCents", 100}}));
  ASSERT_EQ(r.status, 201) << r.text;
  EXPECT_EQ(r.body["totalCents"], 100);
}

// The PIX amount field holds at most 13 characters: 9999999999.99.
TEST_F(Bookings, PixAmountMustFitItsField) {
  sign_in("dono");
  const auto before = booking_count();
  const auto outbox = outbox_count();
  // 10^12 cents is 10000000000.00, fourteen characters, one more than the field holds.
  auto refused = call("POST", "/api/bookings",
                      request(json::array({slot(kTomorrow, 18)}),
                              {{"priceCents", 1000000000000LL}, {"paymentMethod", "PIX_ONLINE"}}));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, json({{"error", "Valor numérico fora do limite permitido."}}));
  EXPECT_EQ(booking_count(), before);
  EXPECT_EQ(outbox_count(), outbox);
  EXPECT_TRUE(events().empty());

  // 999999999999 cents is 9999999999.99, exactly thirteen characters.
  auto fits = call("POST", "/api/bookings",
                   request(json::array({slot(kTomorrow, 18)}),
                           {{"priceCents", 999999999999LL}, {"paymentMethod", "PIX_ONLINE"}}));
  ASSERT_EQ(fits.status, 201) << fits.text;
  const std::string code = fits.body["pixCode"];
  // The charge text carries the amount as tag 54, length 13, then the value.
  EXPECT_NE(code.find("54139999999999.99"), std::string::npos) << code;
  // Another method carries no PIX text and so no such limit.
  auto presencial = call("POST", "/api/bookings",
                         request(json::array({slot(kTomorrow, 20)}), {{"priceCents", 1000000000000LL}}));
  EXPECT_EQ(presencial.status, 201) << presencial.text;
}

TEST_F(Bookings, NotesAreAtMostAThousandCharacters) {
  const auto before = booking_count();
  const auto outbox = outbox_count();
  std::string thousand;
  // Each é is two bytes in UTF-8, so these 1000 characters are 2000 bytes; the limit counts
  // characters, not bytes.
  for (int i = 0; i < 1000; ++i) thousand += "é";
  // 1001 characters are refused.
  auto refused = call("POST", "/api/bookings", request(json::array({slot(kTomorrow, 18)}), {{"notes", thousand + "x"}}));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, json({{"error", "Observação muito longa (máximo 1000 caracteres)."}}));
  EXPECT_EQ(booking_count(), before);
  EXPECT_EQ(outbox_count(), outbox);
  // Trailing spaces are trimmed before counting, so 1000 characters plus two spaces pass and are
  // stored as exactly the 1000.
  auto kept = call("POST", "/api/bookings", request(json::array({slot(kTomorrow, 18)}), {{"notes", thousand + "  "}}));
  ASSERT_EQ(kept.status, 201) << kept.text;
  EXPECT_EQ(kept.body["booking"]["notes"], thousand);
}

TEST_F(Bookings, DeactivatedOwnerCannotOverride) {
  sign_in("dono");
  // Deactivation after sign-in still blocks the override, so the active flag is checked on the
  // request itself, not only at sign-in.
  exec("UPDATE staff_users SET active = 0 WHERE username = 'dono'");
  auto r = call("POST", "/api/bookings", request(json::array({slot(kTomorrow, 18)}), {{"priceCents", 100}}));
  EXPECT_EQ(r.status, 403);
}

TEST_F(Bookings, HugeHourlyRateIsRefusedNotOverflowed) {
  // 9e18 cents an hour for two hours exceeds the largest signed 64-bit value, about 9.22e18; the
  // request must be refused with the limit error instead of storing a wrapped price.
  exec("UPDATE courts SET hourly_rate = 9000000000000000000 WHERE name = 'Quadra Areia 01'");
  const auto before = booking_count();
  auto r = call("POST", "/api/bookings", request(json::array({slot(kTomorrow, 18, 2)})));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["error"], "Valor numérico fora do limite permitido.");
  EXPECT_EQ(booking_count(), before);
}

// ---- stored form ----

TEST_F(Bookings, StoresClockTimesAndPayload) {
  auto r = call("POST", "/api/bookings",
                request(json::array({slot(kTomorrow, 18.25, 1.5), slot(kTomorrow, 8, 0.2), slot(kTomorrow, 10, 8)}),
                        {{"customerPhone", " 86 9999 "}, {"type", "aula"}, {"students", {"Rui"}}, {"notes", " n "}}));
  ASSERT_EQ(r.status, 201) << r.text;
  const json& first = r.body["bookings"][0];
  // 18.25 h is 18:15 and 1.5 h is 90 minutes, priced 1.5 × 8000 = 12000.
  EXPECT_EQ(first["startHour"], 18.25);
  EXPECT_EQ(first["startMinute"], 15);
  EXPECT_EQ(first["durationHours"], 1.5);
  EXPECT_EQ(first["durationMinutes"], 90);
  EXPECT_EQ(first["priceCents"], 12000);
  EXPECT_EQ(first["type"], "aula");
  EXPECT_EQ(first["students"], json::array());
  EXPECT_EQ(first["customerPhone"], "86 9999");
  EXPECT_EQ(first["notes"], "n");
  EXPECT_EQ(first["court"]["name"], "Quadra Areia 01");
  const std::string id = first["id"];
  EXPECT_EQ(number("SELECT start_hour FROM bookings WHERE id = ?1", {id}), 18);
  EXPECT_EQ(number("SELECT start_minute FROM bookings WHERE id = ?1", {id}), 15);
  // duration_hours rounds 1.5 up to 2, while durationMinutes keeps 90.
  EXPECT_EQ(number("SELECT duration_hours FROM bookings WHERE id = ?1", {id}), 2);
  // 0.2 h, 12 minutes, is reported as 30 minutes and priced 4000, half the hourly rate.
  EXPECT_EQ(r.body["bookings"][1]["durationMinutes"], 30);
  EXPECT_EQ(r.body["bookings"][1]["priceCents"], 4000);
  // An 8-hour request starting at 10:00 is expected to come back as 360 minutes.
  EXPECT_EQ(r.body["bookings"][2]["durationMinutes"], 360);
  // The single booking member mirrors the first entry of bookings.
  EXPECT_EQ(r.body["booking"], first);
  // One upsert is queued per created row.
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox WHERE entity = 'booking' AND action = 'upsert'"), 3);
}

TEST_F(Bookings, StartRoundedToTheNextHourIsStoredAsThatHour) {
  auto r = call("POST", "/api/bookings", request(json::array({slot(kTomorrow, 18.999, 1)})));
  ASSERT_EQ(r.status, 201);
  const std::string id = r.body["booking"]["id"];
  // Stored as hour 19, minute 0, not 18 and 60: the carry from rounding moves into the hour.
  EXPECT_EQ(number("SELECT start_hour FROM bookings WHERE id = ?1", {id}), 19);
  EXPECT_EQ(number("SELECT start_minute FROM bookings WHERE id = ?1", {id}), 0);
}

struct MethodCase {
  const char* label;
  // null leaves paymentMethod out of the body.
  json method;
  // null leaves paid out; anything else is sent as given, even text.
  json paid;
  std::string stored;
  bool paid_result;
  // Whether the reply must carry a pixCode string.
  bool pix;
};

class BookingMethod : public Bookings, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(BookingMethod, NormalisesPaymentMethod) {
  const MethodCase& c = GetParam();
  json extra = json::object();
  if (!c.method.is_null()) extra["paymentMethod"] = c.method;
  if (!c.paid.is_null()) extra["paid"] = c.paid;
  auto r = call("POST", "/api/bookings", request(json::array({slot(kTomorrow, 18), slot(kTomorrow, 20)}), extra));
  ASSERT_EQ(r.status, 201) << r.text;
  EXPECT_EQ(r.body["paymentMethod"], c.stored);
  EXPECT_EQ(r.body["paid"], c.paid_result);
  EXPECT_EQ(r.body["pixCode"].is_string(), c.pix);
  // pixKey is the arena's stored key, whatever the method.
  EXPECT_EQ(r.body["pixKey"], text("SELECT pix_key FROM arenas"));
  if (c.pix) {
    const std::string code = r.body["pixCode"];
    // Tag 54, length 06, amount 160.00: the charge covers both 8000-cent slots.
    EXPECT_NE(code.find("5406160.00"), std::string::npos) << code;  // both slots
  }
}

// Methods are matched case-sensitively: pix_online falls back to PRESENCIAL with no charge.
// CARTAO_ONLINE is reported paid even when paid is false; otherwise only the boolean true marks a
// booking paid, and the text "true" doesn't.
INSTANTIATE_TEST_SUITE_P(
    Methods, BookingMethod,
    ::testing::Values(MethodCase{"lower_case", "pix_online", nullptr, "PRESENCIAL", false, false},
                      MethodCase{"card_is_paid", "CARTAO_ONLINE", false, "CARTAO_ONLINE", true, false},
                      MethodCase{"pix_online", "PIX_ONLINE", nullptr, "PIX_ONLINE", false, true},
                      MethodCase{"paid_true", nullptr, true, "PRESENCIAL", true, false},
                      MethodCase{"paid_text", nullptr, "true", "PRESENCIAL", false, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Bookings, PixKeyTheChargeCannotCarryStoresNothing) {
  // A 120-character key can't fit the charge text, so a PIX request is refused before anything is
  // stored, queued, recorded or woken.
  exec("UPDATE arenas SET pix_key = ?1", {std::string(120, 'k')});
  const auto before = booking_count();
  const auto outbox = outbox_count();
  auto r = call("POST", "/api/bookings", request(json::array({slot(kTomorrow, 18)}), {{"paymentMethod", "PIX_ONLINE"}}));
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(r.body["error"].is_string());
  EXPECT_EQ(booking_count(), before);
  EXPECT_EQ(outbox_count(), outbox);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(wakes, 0);
  // Another method does not need the charge text.
  EXPECT_EQ(call("POST", "/api/bookings", request(json::array({slot(kTomorrow, 18)}))).status, 201);
}

}  // namespace
}  // namespace kv::test
