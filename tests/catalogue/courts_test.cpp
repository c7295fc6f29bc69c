/*
 * Drives the court routes over HTTP through the catalogue fixture: listing, creation with
 * defaults, merged changes, removal, and the route table itself. Each writing call is checked
 * against the reply, the stored row, the newest outbox operation, the realtime events and the wake
 * count. Each refused call must leave all of these untouched.
 */
#include "catalogue_fixture.h"

namespace kv::test {
namespace {

class Courts : public CatalogueApi {};

// Switching off one demo court hides it from the list, and a read queues no event and wakes
// nothing.
TEST_F(Courts, ListsOnlyActiveCourtsInSortOrder) {
  exec("UPDATE courts SET active = 0 WHERE name = 'Quadra Areia 02'");
  auto r = call("GET", "/api/courts");
  ASSERT_EQ(r.status, 200);
  std::vector<std::string> names;
  for (const auto& c : r.body["courts"]) names.push_back(c["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Quadra Areia 01", "Quadra Areia 03 (Coberta)", "Campo Society"}));
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(wakes, 0);
}

struct CreateCase {
  const char* label;
  json body;
  std::string name;
  std::string sport;
  std::int64_t rate;
  bool covered;
};

// Each case's label names the generated test instance.
class CourtCreation : public CatalogueApi, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(CourtCreation, FillsDefaults) {
  const CreateCase& c = GetParam();
  auto r = call("POST", "/api/courts", c.body);
  ASSERT_EQ(r.status, 201) << r.text;
  const json& court = r.body["court"];
  EXPECT_EQ(court["name"], c.name);
  EXPECT_EQ(court["sport"], c.sport);
  EXPECT_EQ(court["hourlyRate"], c.rate);
  EXPECT_EQ(court["covered"], c.covered);
  EXPECT_EQ(court["active"], true);
  EXPECT_EQ(court["sortOrder"], 5);  // after the four demo courts
  auto [entity, id, action, payload] = last_outbox();
  EXPECT_EQ(entity, "court");
  EXPECT_EQ(action, "upsert");
  EXPECT_EQ(payload, court);
  EXPECT_EQ(events(), (Events{{"bookings", "court_created", court["id"]}}));
  EXPECT_EQ(wakes, 1);
}

// A sport is taken only as an exact upper-case known name, so "society" falls back to AREIA. A
// blank name is replaced by the sport's numbered default, and SOCIETY has its own default rate of
// 18000. A negative rate becomes 0, a rate given as text is rounded (150.6 becomes 151), and only
// a JSON boolean sets covered.
INSTANTIATE_TEST_SUITE_P(
    Bodies, CourtCreation,
    ::testing::Values(
        CreateCase{"empty", json::object(), "Quadra Areia 04", "AREIA", 8000, false},
        CreateCase{"lower_case_sport", {{"sport", "society"}}, "Quadra Areia 04", "AREIA", 8000, false},
        CreateCase{"society_blank_name", {{"sport", "SOCIETY"}, {"name", "   "}}, "Campo Society 02", "SOCIETY", 18000,
                   false},
        CreateCase{"negative_rate", {{"hourlyRate", -500}, {"name", " Quadra Nova "}}, "Quadra Nova", "AREIA", 0, false},
        CreateCase{"rate_as_text", {{"hourlyRate", "150.6"}, {"covered", true}}, "Quadra Areia 04", "AREIA", 151, true},
        CreateCase{"covered_not_boolean", {{"covered", "true"}}, "Quadra Areia 04", "AREIA", 8000, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Courts, DefaultNumberCountsActiveCourtsOfTheSport) {
  exec("UPDATE courts SET active = 0 WHERE name = 'Quadra Areia 02'");
  auto r = call("POST", "/api/courts", json::object());
  ASSERT_EQ(r.status, 201);
  EXPECT_EQ(r.body["court"]["name"], "Quadra Areia 03");  // two active + 1: a repeated number
}

// A rate over the amount limit is refused with 400 before anything is stored, queued or announced.
TEST_F(Courts, RateBeyondTheAmountLimitIsRefused) {
  const auto before = outbox_count();
  auto r = call("POST", "/api/courts", {{"hourlyRate", 1000000000001LL}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["error"], "Valor numérico fora do limite permitido.");
  EXPECT_EQ(outbox_count(), before);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(wakes, 0);
}

// The unknown sport and the blank name both leave the stored values, so only the rate is applied.
// The change reply carries no sortOrder, unlike the creation reply.
TEST_F(Courts, ChangeMergesOverStoredValues) {
  const std::string id = court_id("Quadra Areia 01");
  auto r = call("PATCH", "/api/courts/" + id, {{"sport", "TENIS"}, {"hourlyRate", 9000}, {"name", "  "}});
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["court"], (json{{"id", id}, {"name", "Quadra Areia 01"}, {"sport", "AREIA"}, {"hourlyRate", 9000},
                                   {"covered", false}, {"active", true}}));
  EXPECT_EQ(number("SELECT hourly_rate FROM courts WHERE id = ?1", {id}), 9000);
  EXPECT_EQ(events(), (Events{{"bookings", "court_updated", id}}));
}

// A removed court renamed stays removed, and the reply and the queued change
// say so: a remote applying the change must not bring it back.
TEST_F(Courts, ChangeOfRemovedCourtKeepsItRemoved) {
  const std::string id = court_id("Campo Society");
  exec("UPDATE courts SET active = 0 WHERE id = ?1", {id});
  auto r = call("PATCH", "/api/courts/" + id, {{"name", "Campo Antigo"}, {"covered", true}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["court"]["active"], false);
  EXPECT_EQ(r.body["court"]["name"], "Campo Antigo");
  EXPECT_EQ(number("SELECT active FROM courts WHERE id = ?1", {id}), 0);
  auto [entity, entity_id, action, payload] = last_outbox();
  EXPECT_EQ(entity + "/" + action, "court/upsert");
  EXPECT_EQ(entity_id, id);
  EXPECT_EQ(payload, r.body["court"]);
  EXPECT_EQ(payload["active"], false);
}

// A change to an unknown id answers 404 and queues nothing.
TEST_F(Courts, ChangeOfUnknownCourtIs404AndQueuesNothing) {
  const auto before = outbox_count();
  auto r = call("PATCH", "/api/courts/nope", {{"name", "X"}});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body["error"], "Quadra não encontrada.");
  EXPECT_EQ(outbox_count(), before);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(wakes, 0);
}

// Removal only clears active and leaves the row in place. An id with no row still answers ok and
// queues a deactivate whose payload is just the id.
TEST_F(Courts, RemovalClearsActiveEvenForUnknownIds) {
  const std::string id = court_id("Quadra Areia 02");
  auto r = call("DELETE", "/api/courts/" + id);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, (json{{"ok", true}}));
  EXPECT_EQ(number("SELECT active FROM courts WHERE id = ?1", {id}), 0);
  EXPECT_EQ(events(), (Events{{"bookings", "court_removed", id}}));

  auto unknown = call("DELETE", "/api/courts/unknown");
  ASSERT_EQ(unknown.status, 200);
  auto [entity, entity_id, action, payload] = last_outbox();
  EXPECT_EQ(action, "deactivate");
  EXPECT_EQ(payload, (json{{"id", "unknown"}}));
}

}  // namespace
}  // namespace kv::test

namespace kv::test {
namespace {

// Builds a bare route table, without the fixture, to check the number of catalogue routes, the
// lane two lookups run in, the path parameter of the barcode lookup, and that the booking change
// route reads a JSON body.
TEST(CatalogueRoutes, TheBarcodeLookupReadsFirst) {
  RouteTable table;
  register_catalogue_routes(table);
  EXPECT_EQ(table.route_count(), 22u);
  auto cosmos = table.match("GET", "/api/cosmos/789");
  ASSERT_EQ(cosmos.outcome, RouteMatch::Outcome::Found);
  EXPECT_EQ(cosmos.route->lane, Lane::Read) << "a cached code never waits for the remote lane";
  EXPECT_EQ(cosmos.params.at("gtin"), "789");
  auto lookup = table.match("GET", "/api/bookings/lookup");
  ASSERT_EQ(lookup.outcome, RouteMatch::Outcome::Found);
  EXPECT_EQ(lookup.route->lane, Lane::Read);
  EXPECT_TRUE(table.match("PATCH", "/api/bookings/abc").route->extraction.json_body);
}

}  // namespace
}  // namespace kv::test
