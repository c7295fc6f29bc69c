/*
 * Tests the booking routes under a clock fixed at 2030-03-10 15:00 UTC: the agenda in day mode and
 * range mode, lookup by reservation code or phone digits, and PATCH changes that cover group
 * payment, notes and students, the payment block for bookings charged on an open comanda, and
 * reactivation of a cancelled booking, which reruns the slot rules. BookingViews inserts bookings
 * straight into the table through store_booking, bypassing the route's own checks, and ids turns a
 * response list into ids in response order. Each refusal is checked to leave the row, the outbox
 * and the events unchanged. The slot_taken row shows that kTomorrow is 2030-03-11.
 */
#include "catalogue_fixture.h"

#include <optional>

#include "store/fixed_clock.h"

namespace kv::test {
namespace {

class BookingViews : public CatalogueApi {
 protected:
  // Pins "now" for the date rules: at 15:00 UTC it is 2030-03-10 in São Paulo, so 2030-03-09 is a
  // past date.
  kv::testing::FixedClock clock{"2030-03-10T15:00:00.000Z"};

  // Inserts a confirmed one-hour booking at 8000 cents with the student list ["Rui"] and past
  // timestamps; every call shares the default code unless given one, and order_id links the
  // booking to a comanda.
  void store_booking(const std::string& id, const std::string& court, const std::string& date, int hour,
                     const std::string& status = "CONFIRMADO", const std::string& code = "KV-ABC234",
                     const std::string& phone = "", std::optional<std::string> order_id = std::nullopt) {
    exec("INSERT INTO bookings(id, reservation_code, arena_id, court_id, customer_name, customer_phone, date, "
         "start_hour, duration_hours, price_cents, status, order_id, students_json, created_at, updated_at) "
         "VALUES (?1, ?2, ?3, ?4, 'Cliente', ?5, ?6, ?7, 1, 8000, ?8, ?9, '[\"Rui\"]', "
         "'2030-01-01T00:00:00.000Z', '2030-01-01T00:00:00.000Z')",
         {id, code, arena_id(), court, phone, date, hour, status, order_id});
  }
  // Collects ids in response order, so the comparisons check the ordering as well as the members.
  std::vector<std::string> ids(const json& bookings) {
    std::vector<std::string> out;
    for (const auto& b : bookings) out.push_back(b["id"]);
    return out;
  }
};

// ---- agenda ----

TEST_F(BookingViews, DayModeIgnoresCourtAndCancelled) {
  // With date given, courtId and the malformed dateFrom are ignored, the cancelled booking is left
  // out, and the rest come sorted by start hour (8 before 20); in day mode courtCounts is empty,
  // all four courts are listed, and a booking with no comanda has order null.
  const std::string a1 = court_id("Quadra Areia 01"), a2 = court_id("Quadra Areia 02");
  store_booking("late", a1, kTomorrow, 20);
  store_booking("early", a2, kTomorrow, 8);
  store_booking("gone", a1, kTomorrow, 10, "CANCELADO");
  auto r = call("GET", std::string("/api/bookings?date=") + kTomorrow + "&courtId=" + a1 + "&dateFrom=2030-03-1");
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(ids(r.body["bookings"]), (std::vector<std::string>{"early", "late"}));
  EXPECT_EQ(r.body["courtCounts"], json::object());
  EXPECT_EQ(r.body["date"], kTomorrow);
  EXPECT_EQ(r.body["courts"].size(), 4u);
  EXPECT_EQ(r.body["bookings"][0]["order"], nullptr);
}

// With no date, the agenda uses today's date in São Paulo and includes the demo bookings seeded
// for that day.
TEST_F(BookingViews, DateDefaultsToSaoPauloToday) {
  auto r = call("GET", "/api/bookings");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["date"], kToday);
  EXPECT_FALSE(r.body["bookings"].empty());  // the demo bookings of the day
}

// Range mode filters bookings by court and by the inclusive span 11th to 12th, keeping b1 and b3
// (b4 falls outside, b5 is cancelled), while courtCounts counts non-cancelled bookings in the span
// for every court, giving a1 2 and a2 1; date still reports today.
TEST_F(BookingViews, RangeModeCountsEveryCourtAndFiltersBookings) {
  const std::string a1 = court_id("Quadra Areia 01"), a2 = court_id("Quadra Areia 02");
  store_booking("b1", a1, kTomorrow, 20);
  store_booking("b2", a2, "2030-03-12", 8);
  store_booking("b3", a1, "2030-03-12", 9);
  store_booking("b4", a1, "2030-03-20", 9);
  store_booking("b5", a1, "2030-03-12", 10, "CANCELADO");
  auto r = call("GET", "/api/bookings?dateFrom=2030-03-11&dateTo=2030-03-12&courtId=" + a1);
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(ids(r.body["bookings"]), (std::vector<std::string>{"b1", "b3"}));
  EXPECT_EQ(r.body["courtCounts"], (json{{a1, 2}, {a2, 1}}));
  EXPECT_EQ(r.body["date"], kToday);
}

// The linked comanda shows its code, status and table, even an inactive one; a link to a missing
// order gives order null, and a booking on a deactivated court is listed with court null, all in
// hour order 8, 9, 10.
TEST_F(BookingViews, AgendaShowsRemovedCourtAsNullAndTheComanda) {
  const std::string a1 = court_id("Quadra Areia 01"), society = court_id("Campo Society");
  const std::string order = text("SELECT id FROM orders LIMIT 1");
  exec("UPDATE tables_map SET active = 0 WHERE id = (SELECT table_id FROM orders WHERE id = ?1)", {order});
  store_booking("on_order", a1, kTomorrow, 8, "CONFIRMADO", "KV-ABC234", "", order);
  store_booking("lost_order", a1, kTomorrow, 9, "CONFIRMADO", "KV-ABC234", "", std::string("deleted"));
  store_booking("removed_court", society, kTomorrow, 10);
  exec("UPDATE courts SET active = 0 WHERE id = ?1", {society});
  auto r = call("GET", std::string("/api/bookings?date=") + kTomorrow);
  ASSERT_EQ(r.status, 200) << r.text;
  const json& b = r.body["bookings"];
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0]["order"]["id"], order);
  EXPECT_EQ(b[0]["order"]["code"], 1);
  EXPECT_EQ(b[0]["order"]["status"], "ABERTA");
  EXPECT_EQ(b[0]["order"]["table"]["active"], false);
  EXPECT_EQ(b[1]["order"], nullptr);
  EXPECT_EQ(b[2]["court"], nullptr);
}

// ---- lookup ----

struct LookupCase {
  // q goes into the query string unencoded by the test, so "%20abc2%20" arrives as " abc2 ".
  const char* label;
  const char* q;
  std::vector<std::string> found;
};

class BookingLookup : public BookingViews, public ::testing::WithParamInterface<LookupCase> {};

// Per the rows, the trimmed query matches anywhere in the code regardless of case ("abc2" finds
// KV-ABC234, "999" finds KV-ZZZ999), and phone digits match only as an ending of four or more, so
// "9876" finds the phone but "876" finds nothing; the cancelled booking on a removed court is
// still found, and an empty query finds none.
TEST_P(BookingLookup, ByCodeOrPhoneEnding) {
  const std::string a1 = court_id("Quadra Areia 01"), society = court_id("Campo Society");
  store_booking("phone", a1, kTomorrow, 8, "CONFIRMADO", "KV-ZZZ999", "(86) 9 9988-9876");
  store_booking("code", society, kTomorrow, 9, "CANCELADO", "KV-ABC234", "86 1111");
  exec("UPDATE courts SET active = 0 WHERE id = ?1", {society});
  auto r = call("GET", std::string("/api/bookings/lookup?q=") + GetParam().q);
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(ids(r.body["bookings"]), GetParam().found);
  EXPECT_TRUE(events().empty());
  for (const auto& b : r.body["bookings"]) EXPECT_TRUE(b["court"].is_object());  // all courts, removed ones too
}

INSTANTIATE_TEST_SUITE_P(Queries, BookingLookup,
                         ::testing::Values(LookupCase{"lower_case_code", "%20abc2%20", {"code"}},
                                           LookupCase{"four_phone_digits", "9876", {"phone"}},
                                           LookupCase{"three_digits_only_code", "876", {}},
                                           LookupCase{"digits_of_the_code", "999", {"phone"}},
                                           LookupCase{"empty", "", {}}),
                         [](const auto& info) { return std::string(info.param.label); });

// Lookup considers only the 200 latest-dated bookings: 200 newer ones push the single older match
// out, so "KV-OLD" finds nothing.
TEST_F(BookingViews, LookupScansThe200LatestDatedBookings) {
  const std::string a1 = court_id("Quadra Areia 01");
  store_booking("old", a1, "2029-01-01", 8, "CONFIRMADO", "KV-OLDOLD");
  for (int i = 0; i < 200; ++i) store_booking("n" + std::to_string(i), a1, "2031-01-01", 8, "CONFIRMADO", "KV-NEW");
  auto r = call("GET", "/api/bookings/lookup?q=KV-OLD");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(r.body["bookings"].empty());
}

// ---- changes ----

TEST_F(BookingViews, GroupPaymentMarksConfirmedBookingsOfTheCode) {
  // markGroupPaid pays the confirmed bookings of the code (2 of the 3; the cancelled one stays
  // unpaid) with PIX_ONLINE, answers {"ok":true}, queues an outbox row keyed by the code and an
  // event keyed by the path id, which need not exist; an unknown code still gets 200.
  const std::string a1 = court_id("Quadra Areia 01");
  store_booking("g1", a1, kTomorrow, 8, "CONFIRMADO", "KV-GRP234");
  store_booking("g2", a1, kTomorrow, 9, "CONFIRMADO", "KV-GRP234");
  store_booking("g3", a1, kTomorrow, 10, "CANCELADO", "KV-GRP234");
  auto r = call("PATCH", "/api/bookings/whatever", {{"markGroupPaid", true}, {"reservationCode", "KV-GRP234"}});
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body, (json{{"ok", true}}));
  EXPECT_EQ(number("SELECT COUNT(*) FROM bookings WHERE reservation_code = 'KV-GRP234' AND paid = 1 "
                   "AND payment_method = 'PIX_ONLINE'"),
            2);
  auto [entity, id, action, payload] = last_outbox();
  EXPECT_EQ(id, "KV-GRP234");
  EXPECT_EQ(action, "mark_group_paid");
  EXPECT_EQ(events(), (Events{{"bookings", "updated", "whatever"}}));

  auto unknown = call("PATCH", "/api/bookings/x", {{"markGroupPaid", true}, {"reservationCode", "KV-NONE"}});
  EXPECT_EQ(unknown.status, 200);
}

TEST_F(BookingViews, OrdinaryChangeAndStudents) {
  // Notes are stored untrimmed and untouched students are kept; students null clears the list to
  // an empty array, which the outbox payload shows, and an unknown id gets the not-found error.
  store_booking("b", court_id("Quadra Areia 01"), kTomorrow, 8);
  auto kept = call("PATCH", "/api/bookings/b", {{"notes", " sem troco "}, {"paid", true}});
  ASSERT_EQ(kept.status, 200) << kept.text;
  EXPECT_EQ(kept.body["booking"]["notes"], " sem troco ");
  EXPECT_EQ(kept.body["booking"]["paid"], true);
  EXPECT_EQ(kept.body["booking"]["students"], json::array({"Rui"}));
  auto cleared = call("PATCH", "/api/bookings/b", {{"students", nullptr}});
  EXPECT_EQ(cleared.body["booking"]["students"], json::array());
  auto [entity, id, action, payload] = last_outbox();
  EXPECT_EQ(action, "update");
  EXPECT_EQ(payload["students"], json::array());
  EXPECT_EQ(call("PATCH", "/api/bookings/none", {{"notes", "x"}}).body["error"], "Reserva não encontrada.");
}

// The limit counts characters, not bytes: 1000 'õ' are accepted, while one more character, even a
// trailing space, is refused and nothing is written, not even the paid flag sent with it.
TEST_F(BookingViews, ChangedNotesAreAtMostAThousandCharacters) {
  store_booking("b", court_id("Quadra Areia 01"), kTomorrow, 8);
  std::string thousand;
  for (int i = 0; i < 1000; ++i) thousand += "õ";
  const auto before = outbox_count();
  auto refused = call("PATCH", "/api/bookings/b", {{"notes", thousand + " "}, {"paid", true}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, json({{"error", "Observação muito longa (máximo 1000 caracteres)."}}));
  EXPECT_EQ(text("SELECT notes FROM bookings WHERE id = 'b'"), "");
  EXPECT_EQ(number("SELECT paid FROM bookings WHERE id = 'b'"), 0);
  EXPECT_EQ(outbox_count(), before);
  EXPECT_TRUE(events().empty());
  auto kept = call("PATCH", "/api/bookings/b", {{"notes", thousand}});
  ASSERT_EQ(kept.status, 200) << kept.text;
  EXPECT_EQ(kept.body["booking"]["notes"], thousand);
  // Notes that arrived from the remote as they were do not block other changes.
  exec("UPDATE bookings SET notes = ?1 WHERE id = 'b'", {std::string(3000, 'x')});
  EXPECT_EQ(call("PATCH", "/api/bookings/b", {{"paid", true}}).status, 200);
}

// A booking whose court line stands live on an open comanda is received
// through the comanda: marking it paid at the desk, alone or with its
// reservation, is refused and writes nothing. So is one linked to an open
// comanda that no court line records (a link from before lines recorded
// their booking). Once that comanda is closed or cancelled, or the line
// cancelled, the desk marks it paid as usual.
TEST_F(BookingViews, PaidAtTheDeskOnlyWhenNoOpenComandaCharges) {
  struct Case {
    std::string label;
    bool group;
    std::string comanda_status;  // of the comanda holding the booking's court line
    std::string line_status;     // empty: no line records the booking
    int status;
  };
  // 409 comes only from an ABERTA comanda whose court line is live (ENTREGUE) or absent; a closed
  // or cancelled comanda, or a cancelled line, lets both payment variants through.
  const Case cases[] = {
      {"paid_live_on_an_open_comanda", false, "ABERTA", "ENTREGUE", 409},
      {"group_live_on_an_open_comanda", true, "ABERTA", "ENTREGUE", 409},
      {"paid_after_the_comanda_closed", false, "FECHADA", "ENTREGUE", 200},
      {"group_after_the_comanda_closed", true, "FECHADA", "ENTREGUE", 200},
      {"paid_with_the_line_cancelled", false, "ABERTA", "CANCELADO", 200},
      {"group_with_the_line_cancelled", true, "ABERTA", "CANCELADO", 200},
      {"paid_linked_to_an_open_comanda", false, "ABERTA", "", 409},
      {"group_linked_to_an_open_comanda", true, "ABERTA", "", 409},
      {"paid_linked_to_a_cancelled_comanda", false, "CANCELADA", "", 200},
  };
  const std::string a1 = court_id("Quadra Areia 01");
  int n = 0;
  for (const Case& c : cases) {
    // The row number keeps codes, booking ids, comanda ids and comanda codes (100 + n) distinct
    // across the rows, which all share one database.
    const std::string suffix = std::to_string(++n);
    const std::string code = "KV-PAY" + suffix;
    const std::string charged = "charged-" + suffix, other = "other-" + suffix, comanda = "comanda-" + suffix;
    // Only the charged booking links to the comanda; the other shares just the code, so an
    // accepted group payment marks both (count 2) and a single payment marks one.
    store_booking(charged, a1, kTomorrow, 8, "CONFIRMADO", code, "", comanda);
    store_booking(other, a1, kTomorrow, 20, "CONFIRMADO", code);
    exec("INSERT INTO orders(id, arena_id, code, customer_name, status, opened_at, updated_at) VALUES "
         "(?1, ?2, ?3, '', ?4, '2030-01-01T00:00:00.000Z', '2030-01-01T00:00:00.000Z')",
         {comanda, arena_id(), 100 + n, c.comanda_status});
    // An empty line_status leaves the booking linked by order_id alone, with no order item naming
    // it.
    if (!c.line_status.empty())
      exec("INSERT INTO order_items(id, order_id, description, quantity, unit_price_cents, total_cents, "
           "destination, source, kitchen_status, created_at, updated_at, booking_id) VALUES (?1, ?2, 'Quadra', 1, "
           "8000, 8000, 'QUADRA', 'AGENDA', ?3, '2030-01-01T00:00:00.000Z', '2030-01-01T00:00:00.000Z', ?4)",
           {comanda + "-court", comanda, c.line_status, charged});
    const auto before = outbox_count();
    // Events are read once before the change, so the check after a refusal sees only what the
    // change itself emitted.
    events();
    auto r = c.group ? call("PATCH", "/api/bookings/" + charged, {{"markGroupPaid", true}, {"reservationCode", code}})
                     : call("PATCH", "/api/bookings/" + charged, {{"paid", true}, {"notes", "na recepção"}});
    EXPECT_EQ(r.status, c.status) << c.label << " " << r.text;
    const int64_t paid = number("SELECT COUNT(*) FROM bookings WHERE reservation_code = ?1 AND paid = 1", {code});
    // A refusal writes nothing: no booking of the code is paid, the notes sent with the single
    // payment are not saved, and no outbox row or event appears.
    if (c.status == 409) {
      EXPECT_EQ(r.body, json({{"error", "Reserva lançada em comanda aberta: receba pela comanda."}})) << c.label;
      EXPECT_EQ(paid, 0) << c.label;
      EXPECT_EQ(text("SELECT notes FROM bookings WHERE id = ?1", {charged}), "") << c.label;
      EXPECT_EQ(outbox_count(), before) << c.label;
      EXPECT_TRUE(events().empty()) << c.label;
    } else {
      // Either accepted variant queues exactly one outbox row.
      EXPECT_EQ(paid, c.group ? 2 : 1) << c.label;
      EXPECT_EQ(outbox_count(), before + 1) << c.label;
    }
  }
}

// While the booking awaits online payment, notes still change, but any paid value, even false, is
// refused.
TEST_F(BookingViews, AwaitingOnlinePaymentKeepsPaymentFields) {
  store_booking("w", court_id("Quadra Areia 01"), kTomorrow, 8, "AGUARDANDO_PAGAMENTO");
  EXPECT_EQ(call("PATCH", "/api/bookings/w", {{"notes", "ok"}}).status, 200);
  auto r = call("PATCH", "/api/bookings/w", {{"paid", false}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["error"], "Aguarde a confirmação do pagamento online.");
}

// setup gets the court id bound as ?1; a null error means the change must succeed.
struct ReactivationCase {
  const char* label;
  const char* date;
  const char* setup;  // SQL run before the change (may be empty)
  int status;
  const char* error;
};

class BookingReactivation : public BookingViews, public ::testing::WithParamInterface<ReactivationCase> {};

// Setting a cancelled booking back to CONFIRMADO reruns the slot checks; a refusal leaves it
// CANCELADO with no outbox row or event.
TEST_P(BookingReactivation, ReRunsTheSlotRules) {
  const ReactivationCase& c = GetParam();
  const std::string a1 = court_id("Quadra Areia 01");
  store_booking("c", a1, c.date, 20, "CANCELADO");
  if (*c.setup) exec(c.setup, {a1});
  const auto before = outbox_count();
  auto r = call("PATCH", "/api/bookings/c", {{"status", "CONFIRMADO"}});
  EXPECT_EQ(r.status, c.status) << r.text;
  if (c.error) {
    EXPECT_EQ(r.body["error"], c.error);
    EXPECT_EQ(text("SELECT status FROM bookings WHERE id = 'c'"), "CANCELADO");
    EXPECT_EQ(outbox_count(), before);
    EXPECT_TRUE(events().empty());
  } else {
    EXPECT_EQ(r.body["booking"]["status"], "CONFIRMADO");
  }
}

// The reactivated booking holds 20:00 to 21:00 on 2030-03-11. A booking at 19:29 lasting 31
// minutes ends at 20:00 sharp and is accepted, a removed court gives the generic invalid message,
// a close hour of 20 leaves no room for a 20:00 start, and 2030-03-09 is before today.
INSTANTIATE_TEST_SUITE_P(
    Cases, BookingReactivation,
    ::testing::Values(
        ReactivationCase{"free_slot", kTomorrow, "", 200, nullptr},
        ReactivationCase{"yesterday", "2030-03-09", "", 400, "Escolha uma data válida de hoje em diante."},
        ReactivationCase{"slot_taken",
                         kTomorrow,
                         "INSERT INTO bookings(id, arena_id, court_id, customer_name, date, start_hour, price_cents, "
                         "created_at, updated_at) SELECT 'taker', arena_id, ?1, 'X', '2030-03-11', 20, 0, '', '' "
                         "FROM courts WHERE id = ?1",
                         409, "O horário 20:00 em Quadra Areia 01 (2030-03-11) já está reservado."},
        // Stored minutes count to the minute: 20:59 overlaps 20:00 to 21:00, 21:00 touches it.
        ReactivationCase{"taken_by_a_minute",
                         kTomorrow,
                         "INSERT INTO bookings(id, arena_id, court_id, customer_name, date, start_hour, start_minute, "
                         "duration_minutes, price_cents, created_at, updated_at) SELECT 'taker', arena_id, ?1, 'X', "
                         "'2030-03-11', 20, 59, 31, 0, '', '' FROM courts WHERE id = ?1",
                         409, "O horário 20:00 em Quadra Areia 01 (2030-03-11) já está reservado."},
        ReactivationCase{"touching_in_minutes", kTomorrow,
                         "INSERT INTO bookings(id, arena_id, court_id, customer_name, date, start_hour, start_minute, "
                         "duration_minutes, price_cents, created_at, updated_at) SELECT 'taker', arena_id, ?1, 'X', "
                         "'2030-03-11', 19, 29, 31, 0, '', '' FROM courts WHERE id = ?1",
                         200, nullptr},
        ReactivationCase{"court_removed", kTomorrow, "UPDATE courts SET active = 0 WHERE id = ?1", 400,
                         "Quadra ou horário inválido."},
        ReactivationCase{"now_after_closing", kTomorrow,
                         "UPDATE arenas SET close_hour = 20 WHERE id = (SELECT arena_id FROM courts WHERE id = ?1)", 400,
                         "Escolha um horário dentro do funcionamento da arena."}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace kv::test
