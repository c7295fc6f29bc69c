// Staff management: list with statistics, detail, creation, change, removal,
// the time clock and the password change.
#include "backoffice_fixture.h"
#include "store/fixed_clock.h"

namespace kv::test {
namespace {

using nlohmann::json;
using Events = std::vector<std::tuple<std::string, std::string, std::string>>;

// The same text answers a too-short name, username or password on creation and a too-short
// password on a change.
constexpr const char* kFieldsText = "Informe nome, usuário (mín. 2 caracteres) e senha (mín. 4 caracteres).";

class StaffManagementTest : public BackofficeApiTest {
 protected:
  // The business rows are cleared only after the base setup succeeded, since a fatal failure there
  // leaves nothing to clear.
  void SetUp() override {
    BackofficeApiTest::SetUp();
    if (HasFatalFailure()) return;
    clear_business_rows();
  }
  // Inserts a clock entry with empty notes whose created and updated times equal its clock-in
  // (parameter ?4 is reused); a nullopt clock-out leaves it open, and an empty arena_id means the
  // fixture's arena.
  void add_clock(const std::string& staff, const std::string& in, const std::optional<std::string>& out,
                 const std::string& arena_id = "") {
    exec("INSERT INTO staff_time_clocks(id, arena_id, staff_user_id, clock_in_at, clock_out_at, notes, created_at, "
         "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, '', ?4, ?4)",
         {new_uuid(), arena_id.empty() ? arena : arena_id, staff, in, out});
  }
  // Returns the listed user with that username, or JSON null when there is none.
  json entry_of(const json& list, const std::string& username) {
    for (const auto& u : list["staff"])
      if (u["username"] == username) return u;
    return nullptr;
  }
};

// FixedClock pins "now", so the clock-out time in the reply and in the outbox payload can be
// compared exactly.
TEST_F(StaffManagementTest, ClockTogglesAndJoinsNotes) {
  kv::testing::FixedClock clock("2024-05-31T12:00:00.000Z");
  sign_in_ok("garcom");
  const std::string me = staff_id("garcom");
  auto in = call("POST", "/api/staff/clock", {{"notes", "  abre bar "}});
  ASSERT_EQ(in.status, 201) << in.text;
  EXPECT_EQ(in.body["action"], "IN");
  EXPECT_EQ(in.body["clock"]["notes"], "abre bar");
  EXPECT_EQ(in.body["clock"]["clockOutAt"], nullptr);
  EXPECT_EQ(events(), (Events{{"staff", "clock_in", me}}));

  auto again = call("POST", "/api/staff/clock", {{"action", " in"}});  // blanks: not OUT/TOGGLE, so a clock-in
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body["error"], "Já existe um ponto de entrada em aberto.");

  auto out = call("POST", "/api/staff/clock", {{"action", "out"}, {"notes", "fecha"}});
  ASSERT_EQ(out.status, 200) << out.text;
  EXPECT_EQ(out.body["action"], "OUT");
  // The clock-out notes are appended to the clock-in notes, joined by " · ".
  EXPECT_EQ(out.body["clock"]["notes"], "abre bar · fecha");
  EXPECT_EQ(out.body["clock"]["clockOutAt"], "2024-05-31T12:00:00.000Z");
  // The outbox payload of a clock-out holds only the id, the clock-out time and the joined notes.
  EXPECT_EQ(last_outbox_payload("staffClock", "out"),
            (json{{"id", in.body["clock"]["id"]}, {"clockOutAt", "2024-05-31T12:00:00.000Z"}, {"notes", "abre bar · fecha"}}));

  auto none = call("POST", "/api/staff/clock", {{"action", "OUT"}});
  EXPECT_EQ(none.status, 409);
  EXPECT_EQ(none.body["error"], "Não há ponto de entrada em aberto.");

  // An open entry in another arena does not count here.
  add_clock(me, "2024-05-31T09:00:00.000Z", std::nullopt, "outra-arena");
  // The open entry added for another arena is ignored, so a new clock-in here succeeds.
  EXPECT_EQ(call("POST", "/api/staff/clock", {{"action", "IN"}}).status, 201);
}

// Without a session the clock route answers the login text. A receptionist may clock herself by
// passing her own id but not another user; the owner may clock anyone.
TEST_F(StaffManagementTest, OnlyTheOwnerClocksOthers) {
  const std::string garcom = staff_id("garcom");
  EXPECT_EQ(call("POST", "/api/staff/clock", json::object()).body["error"], "Faça login para continuar.");
  sign_in_ok("recepcao");
  auto refused = call("POST", "/api/staff/clock", {{"staffUserId", garcom}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body["error"], "Sem permissão para alterar o ponto de outro funcionário.");
  EXPECT_EQ(call("POST", "/api/staff/clock", {{"staffUserId", staff_id("recepcao")}}).status, 201);
  sign_in_ok("dono");
  // Called only to drain the events left by earlier steps, so the comparison below sees just the
  // clock-in.
  events();
  EXPECT_EQ(call("POST", "/api/staff/clock", {{"staffUserId", garcom}}).status, 201);
  EXPECT_EQ(events(), (Events{{"staff", "clock_in", garcom}}));
  // One row, because the receptionist's entry belongs to her own id.
  EXPECT_EQ(number("SELECT COUNT(*) FROM staff_time_clocks WHERE staff_user_id = ?1", {garcom}), 1);
}

// Roles that arrived from the remote service in lower case are the same roles
// for every gate.
TEST_F(StaffManagementTest, RolesAreComparedUpperCased) {
  const std::string garcom = staff_id("garcom");
  sign_in_ok("dono");
  // Lower-casing every stored role must not change the outcome: the owner still passes both gates
  // and the waiter is still refused.
  exec("UPDATE staff_users SET role = lower(role)");
  EXPECT_EQ(call("GET", "/api/staff").status, 200);
  EXPECT_EQ(call("POST", "/api/staff/clock", {{"staffUserId", garcom}}).status, 201);
  sign_in_ok("garcom");
  auto refused = call("GET", "/api/staff");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body["error"], "Sem permissão para esta ação.");
}

// The list counts activity inside a period that defaults to the 30 days ending today, inclusive,
// with today taken in São Paulo time.
TEST_F(StaffManagementTest, ListCountsThePeriodAndOrdersUsers) {
  kv::testing::FixedClock clock("2024-05-31T18:00:00.000Z");  // 15:00 in São Paulo
  sign_in_ok("dono");
  const std::string garcom = staff_id("garcom");
  const std::string order = add_order("ABERTA", "2024-05-20T12:00:00.000Z");
  add_item(order, "Chopp", 3, 500, "BAR", "ENTREGUE", "2024-05-20T12:00:00.000Z", garcom);
  add_item(order, "Chopp", 1, 500, "BAR", "CANCELADO", "2024-05-20T12:00:00.000Z", garcom);
  add_item(order, "Antigo", 1, 900, "BAR", "ENTREGUE", "2024-04-01T12:00:00.000Z", garcom);
  add_payment(order, 1500, "PIX", "2024-05-20T12:05:00.000Z", "", "", garcom);
  add_clock(garcom, "2024-05-20T13:00:00.000Z", "2024-05-20T15:30:00.000Z");   // 150 min
  add_clock(garcom, "2024-05-21T13:00:00.000Z", "2024-05-21T13:01:30.000Z");   // 1 min
  add_clock(garcom, "2024-05-21T14:00:00.000Z", "2024-05-21T14:01:30.000Z");   // 1 min
  add_clock(garcom, "2024-05-01T23:00:00.000Z", "2024-05-02T05:00:00.000Z");   // before the period
  add_clock(garcom, "2024-04-30T17:00:00.000Z", std::nullopt);                 // open since before it
  exec("UPDATE staff_users SET active = 0 WHERE username = 'cozinha'");

  auto r = call("GET", "/api/staff");
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["period"], (json{{"start", "2024-05-02"}, {"end", "2024-05-31"}}));
  std::vector<std::string> order_seen;
  for (const auto& u : r.body["staff"]) order_seen.push_back(u["username"]);
  // Active users come first; the inactive cozinha is listed last.
  EXPECT_EQ(order_seen, (std::vector<std::string>{"dono", "garcom", "recepcao", "cozinha"}));
  const json g = entry_of(r.body, "garcom");
  // The open entry counts from its clock-in up to now, although it began before the period.
  const int64_t open_minutes = (31 * 24 * 60) + 60;  // 2024-04-30T17:00Z to 2024-05-31T18:00Z
  // The three delivered items at 500 give 1500; the cancelled item and the item from before the
  // period are left out, and the items count is the quantity, 3. Worked minutes are 150 + 1 + 1
  // (90 s rounds down) plus the open entry; the four shifts are the three closed ones in the
  // period and the open one, while the closed shift that began before the period is not counted.
  EXPECT_EQ(g["stats"], (json{{"launchedCents", 1500},
                              {"launchedItemsCount", 3},
                              {"receivedCents", 1500},
                              {"paymentsCount", 1},
                              {"workedMinutes", 152 + open_minutes},
                              {"shiftsCount", 4}}));
  EXPECT_EQ(g["openClock"]["clockInAt"], "2024-04-30T17:00:00.000Z");
  EXPECT_FALSE(g.contains("passwordHash"));
  const json idle = entry_of(r.body, "recepcao");
  EXPECT_EQ(idle["openClock"], nullptr);
  EXPECT_EQ(idle["stats"]["workedMinutes"], 0);

  // Unpadded month and day are accepted. An invalid end, or an end before the start, falls back to
  // today. A start equal to the end gives a one-day period.
  struct Case {
    const char* query;
    const char* start;
    const char* end;
  } cases[] = {
      {"?start=2024-5-2", "2024-05-02", "2024-05-31"},
      {"?start=2024-05-10&end=2024-13-01", "2024-05-10", "2024-05-31"},
      {"?start=2024-05-10&end=2024-05-01", "2024-05-10", "2024-05-31"},
      {"?start=2024-05-20&end=2024-05-20", "2024-05-20", "2024-05-20"},
  };
  for (const auto& c : cases) {
    auto p = call("GET", std::string("/api/staff") + c.query);
    EXPECT_EQ(p.body["period"], (json{{"start", c.start}, {"end", c.end}})) << c.query;
  }
}

TEST_F(StaffManagementTest, DetailShowsTheNewestActivity) {
  sign_in_ok("dono");
  const std::string garcom = staff_id("garcom");
  const std::string no_table = add_order("FECHADA", "2024-05-20T12:00:00.000Z");
  for (int i = 0; i < 61; ++i) {
    char at[32];
    // The first 60 items take minutes 0 to 59; the 61st is set an hour later, so it is the newest.
    std::snprintf(at, sizeof at, "2024-05-20T12:%02d:00.000Z", i % 60);
    add_item(no_table, "Item " + std::to_string(i), 1, 100, "BAR", "ENTREGUE",
             i == 60 ? "2024-05-20T13:00:00.000Z" : at, garcom);
  }
  add_payment(no_table, 700, "DINHEIRO", "2024-05-20T13:00:00.000Z", "", "Ana", garcom);
  auto r = call("GET", "/api/staff/" + garcom);
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["staff"]["username"], "garcom");
  // Only 60 of the 61 items come back, newest first.
  ASSERT_EQ(r.body["orderItems"].size(), 60u);
  EXPECT_EQ(r.body["orderItems"][0]["description"], "Item 60");
  EXPECT_EQ(r.body["orderItems"][0]["order"]["table"], nullptr);
  EXPECT_EQ(r.body["payments"][0]["payerName"], "Ana");
  EXPECT_TRUE(r.body["timeClocks"].empty());

  // A user of another arena is answered exactly like an unknown id.
  exec("UPDATE staff_users SET arena_id = 'outra' WHERE username = 'cozinha'");
  for (const std::string& id : {staff_id("cozinha"), std::string("desconhecido")}) {
    auto missing = call("GET", "/api/staff/" + id);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body["error"], "Funcionário não encontrado.");
  }
}

// The fields are checked before the session, the session before the username clash: a bad body
// gets 400 even without a session, and a valid body gets 401 until someone signs in.
TEST_F(StaffManagementTest, CreateChecksFieldsThenSessionThenUsername) {
  struct Case {
    json body;
    const char* error;
  } cases[] = {
      {{{"name", "A"}, {"username", "ana"}, {"password", "1234"}}, kFieldsText},
      {{{"name", "Ana"}, {"username", " a "}, {"password", "1234"}}, kFieldsText},
      {{{"name", "Ana"}, {"username", "ana"}, {"password", "123"}}, kFieldsText},
      {{{"name", "Ana"}, {"username", "ana"}, {"password", "1234"}, {"role", "dono"}}, "Cargo inválido."},
  };
  for (const auto& c : cases) {
    auto r = call("POST", "/api/staff", c.body);
    EXPECT_EQ(r.status, 400) << c.body.dump();
    EXPECT_EQ(r.body["error"], c.error) << c.body.dump();
  }
  // The string "false" does not switch the account off; only the JSON boolean false does, as the
  // last creation below shows. The role defaults to GARCOM.
  const json valid{{"name", " Ana Souza "}, {"username", "  Ana  "}, {"password", "1234"}, {"active", "false"}};
  EXPECT_EQ(call("POST", "/api/staff", valid).status, 401);

  sign_in_ok("dono");
  auto r = call("POST", "/api/staff", valid);
  ASSERT_EQ(r.status, 201) << r.text;
  const json staff = r.body["staff"];
  EXPECT_EQ(staff["username"], "ana");
  EXPECT_EQ(staff["name"], "Ana Souza");
  EXPECT_EQ(staff["role"], "GARCOM");
  EXPECT_EQ(staff["active"], true);
  EXPECT_EQ(staff["createdAt"], staff["updatedAt"]);
  const json payload = last_outbox_payload("staffUser", "upsert");
  EXPECT_EQ(payload["id"], staff["id"]);
  EXPECT_TRUE(payload.contains("passwordHash"));
  // The upsert queued on creation carries the password hash but no arenaId.
  EXPECT_FALSE(payload.contains("arenaId"));
  EXPECT_EQ(events(), (Events{{"staff", "created", staff["id"].get<std::string>()}}));
  // Signing in as the new user replaces the owner's session, so the owner signs in again
  // afterwards.
  EXPECT_EQ(sign_in("ana", "1234").status, 200);
  sign_in_ok("dono");

  // "ANA" clashes with "ana", because usernames are compared after lower-casing.
  auto duplicate = call("POST", "/api/staff", {{"name", "Outra"}, {"username", "ANA"}, {"password", "1234"}});
  EXPECT_EQ(duplicate.status, 409);
  EXPECT_EQ(duplicate.body["error"], "Já existe um funcionário com esse usuário de login.");
  auto inactive = call("POST", "/api/staff", {{"name", "Bia"}, {"username", "bia"}, {"password", "1234"},
                                              {"active", false}, {"role", "COZINHA"}});
  EXPECT_EQ(inactive.body["staff"]["active"], false);
}

// A change keeps only usable members: a one-letter name and an unknown role leave the stored
// values, and the reply omits createdAt.
TEST_F(StaffManagementTest, ChangeMergesUsableMembersAndGuardsTheOwner) {
  sign_in_ok("dono");
  const std::string garcom = staff_id("garcom");
  const std::string dono = staff_id("dono");
  auto patch = [&](const std::string& id, const json& body) { return call("PATCH", "/api/staff/" + id, body); };

  auto ignored = patch(garcom, {{"name", "C"}, {"role", "Gerente"}, {"phone", "  "}});
  ASSERT_EQ(ignored.status, 200) << ignored.text;
  EXPECT_EQ(ignored.body["staff"]["name"], "Caio Teixeira");
  EXPECT_EQ(ignored.body["staff"]["role"], "GARCOM");
  EXPECT_EQ(ignored.body["staff"]["phone"], "");
  EXPECT_FALSE(ignored.body["staff"].contains("createdAt"));

  // A short password is refused instead of silently kept; an empty one keeps the stored password.
  auto short_password = patch(garcom, {{"password", "123"}});
  EXPECT_EQ(short_password.status, 400);
  EXPECT_EQ(short_password.body["error"], kFieldsText);
  // An empty password is a no-op, so the default password still signs in afterwards.
  EXPECT_EQ(patch(garcom, {{"password", ""}}).status, 200);
  EXPECT_EQ(sign_in("garcom").status, 200);
  sign_in_ok("dono");
  // The new username is trimmed and lowered, so " Caio " signs in as "caio".
  EXPECT_EQ(patch(garcom, {{"password", "nova1"}, {"username", " Caio "}}).status, 200);
  EXPECT_EQ(sign_in("caio", "nova1").status, 200);
  sign_in_ok("dono");

  struct Case {
    std::string id;
    json body;
    long status;
    const char* error;
  } cases[] = {
      {dono, {{"username", "chefe"}}, 403, "O e-mail de acesso não pode ser alterado."},
      {dono, {{"active", false}}, 400, "Você não pode desativar o próprio acesso."},
      {garcom, {{"username", "RECEPCAO"}}, 409, "Esse nome de usuário já está em uso."},
      {"desconhecido", json::object(), 404, "Funcionário não encontrado."},
  };
  // The owner's username may not change (403), the owner may not switch himself off (400), a
  // username clash is found regardless of case (409), and an unknown id gets 404.
  for (const auto& c : cases) {
    auto r = patch(c.id, c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    EXPECT_EQ(r.body["error"], c.error) << c.body.dump();
  }
  // " DONO " normalises to the current username and active is already true, so nothing changes and
  // the request is accepted.
  EXPECT_EQ(patch(dono, {{"username", " DONO "}, {"active", true}}).status, 200);
  exec("UPDATE staff_users SET username = 'ana@arena.com' WHERE id = ?1", {staff_id("cozinha")});
  const std::string mail_user = staff_id("ana@arena.com");
  // A username containing "@" cannot be renamed, although the other members of that user still
  // change.
  EXPECT_EQ(patch(mail_user, {{"username", "ana"}}).status, 403);
  EXPECT_EQ(patch(mail_user, {{"name", "Ana Cozinha"}}).status, 200);

  // With a second owner the owner may step down; owner-only routes then refuse.
  EXPECT_EQ(patch(staff_id("recepcao"), {{"role", "DONO"}}).status, 200);
  events();
  EXPECT_EQ(patch(dono, {{"role", "GARCOM"}}).status, 200);
  EXPECT_EQ(events(), (Events{{"staff", "updated", dono}}));
  // After stepping down, the same session is refused on the owner-only list, so the role is read
  // on each request.
  EXPECT_EQ(call("GET", "/api/staff").status, 403);
}

TEST_F(StaffManagementTest, TheActiveArenaKeepsAnActiveOwner) {
  constexpr const char* kLastOwnerText = "A arena precisa de pelo menos um dono ativo.";
  sign_in_ok("dono");
  const std::string dono = staff_id("dono");
  auto patch = [&](const std::string& id, const json& body) { return call("PATCH", "/api/staff/" + id, body); };
  // Counts active owners across all arenas, not just the one being served.
  auto owners = [&] { return number("SELECT COUNT(*) FROM staff_users WHERE role = 'DONO' AND active = 1"); };
  auto expect_refused = [&](const ApiReply& r, const std::string& what) {
    EXPECT_EQ(r.status, 409) << what << ": " << r.text;
    EXPECT_EQ(r.body["error"], kLastOwnerText) << what;
  };
  const int64_t outbox_before = number("SELECT COUNT(*) FROM sync_outbox");
  events();

  // The only owner stepping down, alone or along with other changes.
  expect_refused(patch(dono, {{"role", "GARCOM"}}), "demotion");
  expect_refused(patch(dono, {{"role", "RECEPCIONISTA"}, {"name", "Outro Nome"}}), "demotion with a rename");
  // Switching oneself off keeps its own refusal.
  EXPECT_EQ(patch(dono, {{"active", false}, {"role", "GARCOM"}}).status, 400);
  // An inactive owner does not count.
  const std::string former = staff_id("cozinha");
  // An owner who is inactive may be created without complaint, but does not count toward the rule.
  EXPECT_EQ(patch(former, {{"role", "DONO"}, {"active", false}}).status, 200);
  expect_refused(patch(dono, {{"role", "COZINHA"}}), "demotion beside an inactive owner");
  // The refused changes stored nothing: neither the role nor the name sent alongside it.
  EXPECT_EQ(text("SELECT role FROM staff_users WHERE id = ?1", {dono}), "DONO");
  EXPECT_EQ(text("SELECT name FROM staff_users WHERE id = ?1", {dono}), "Edson Barreto");
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox"), outbox_before + 1) << "only the accepted change is queued";
  EXPECT_EQ(events(), (Events{{"staff", "updated", former}}));

  // The arena being served may not be the signed-in owner's own: its only
  // owner can then be switched off, demoted or removed by a change.
  const std::string other_arena = new_uuid();
  exec("INSERT INTO arenas(id, name, slug, created_at, updated_at) VALUES (?1, 'Outra', 'outra', "
       "'2030-01-01T00:00:00.000Z', '2030-01-01T00:00:00.000Z')",
       {other_arena});
  // Serving a second arena; its staff are then judged against that arena's owners.
  exec("INSERT INTO sync_meta(key, value) VALUES ('active_arena_id', ?1) "
       "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
       {other_arena});
  const std::string their_owner = new_uuid(), their_second = new_uuid();
  // Both users of the second arena start as GARCOM; only the first is then made its owner.
  for (const auto& [id, username] : {std::pair{their_owner, "dona-b"}, {their_second, "gerente-b"}})
    exec("INSERT INTO staff_users(id, arena_id, name, username, password_hash, role, created_at, updated_at) "
         "VALUES (?1, ?2, 'Pessoa B', ?3, 'x:00', 'GARCOM', '2030-01-01T00:00:00.000Z', "
         "'2030-01-01T00:00:00.000Z')",
         {id, other_arena, std::string(username)});
  exec("UPDATE staff_users SET role = 'DONO' WHERE id = ?1", {their_owner});
  // Switching off, demotion and removal are all refused while their_owner is that arena's only
  // active owner.
  expect_refused(patch(their_owner, {{"active", false}}), "switching off");
  expect_refused(patch(their_owner, {{"role", "GARCOM"}}), "demotion");
  expect_refused(call("DELETE", "/api/staff/" + their_owner), "removal");
  EXPECT_EQ(number("SELECT COUNT(*) FROM staff_users WHERE id = ?1 AND role = 'DONO' AND active = 1",
                   {their_owner}),
            1);

  // With a second active owner each of them goes through.
  EXPECT_EQ(patch(their_second, {{"role", "DONO"}}).status, 200);
  EXPECT_EQ(patch(their_owner, {{"active", false}}).status, 200);
  expect_refused(patch(their_second, {{"role", "GARCOM"}}), "the remaining owner");
  EXPECT_EQ(patch(their_owner, {{"active", true}}).status, 200);
  EXPECT_EQ(call("DELETE", "/api/staff/" + their_second).status, 200);
  // One active owner remains in each arena: dono here and their_owner there.
  EXPECT_EQ(owners(), 2) << "one owner in each arena";
}

// Removing a user deletes its row and its clock entries, detaches its items and payments by
// clearing their staff link, and queues one delete carrying only the id. Removing oneself, a user
// of another arena or an unknown id is refused without changing anything.
TEST_F(StaffManagementTest, RemoveDetachesActivityAndStaysInTheArena) {
  sign_in_ok("dono");
  const std::string garcom = staff_id("garcom");
  const std::string order = add_order("ABERTA", "2024-05-20T12:00:00.000Z");
  add_item(order, "Chopp", 1, 500, "BAR", "ENTREGUE", "2024-05-20T12:00:00.000Z", garcom);
  add_payment(order, 500, "PIX", "2024-05-20T12:00:00.000Z", "", "", garcom);
  add_clock(garcom, "2024-05-20T12:00:00.000Z", std::nullopt);

  auto self = call("DELETE", "/api/staff/" + staff_id("dono"));
  EXPECT_EQ(self.status, 400);
  EXPECT_EQ(self.body["error"], "Você não pode excluir o próprio usuário.");
  exec("UPDATE staff_users SET arena_id = 'outra' WHERE username = 'cozinha'");
  for (const std::string& id : {staff_id("cozinha"), std::string("desconhecido")}) {
    auto missing = call("DELETE", "/api/staff/" + id);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body["error"], "Funcionário não encontrado.");
  }
  // The refused removal left the other arena's user in place.
  EXPECT_EQ(number("SELECT COUNT(*) FROM staff_users WHERE username = 'cozinha'"), 1);

  auto r = call("DELETE", "/api/staff/" + garcom);
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(number("SELECT COUNT(*) FROM staff_users WHERE id = ?1", {garcom}), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM staff_time_clocks WHERE staff_user_id = ?1", {garcom}), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM order_items WHERE staff_user_id IS NULL"), 1);
  EXPECT_EQ(number("SELECT COUNT(*) FROM payments WHERE staff_user_id IS NULL"), 1);
  EXPECT_EQ(last_outbox_payload("staffUser", "delete"), (json{{"id", garcom}}));
  EXPECT_EQ(outbox_count("staffUser", "delete"), 1);
}

// The checks run in order: current password present, new password between 6 and 100 characters,
// exact confirmation (a trailing blank fails), new differing from current. The last check compares
// the two sent values, since no session exists yet.
TEST_F(StaffManagementTest, PasswordChangeChecksInOrder) {
  struct Case {
    json body;
    const char* error;
  } cases[] = {
      {{{"newPassword", "abcdef"}, {"confirmPassword", "abcdef"}}, "Informe sua senha atual."},
      {{{"currentPassword", "8516"}, {"newPassword", "abcde"}, {"confirmPassword", "abcde"}},
       "A nova senha precisa ter pelo menos 6 caracteres."},
      {{{"currentPassword", "8516"}, {"newPassword", std::string(101, 'a')}, {"confirmPassword", std::string(101, 'a')}},
       "A nova senha precisa ter pelo menos 6 caracteres."},
      {{{"currentPassword", "8516"}, {"newPassword", "abcdef"}, {"confirmPassword", "abcdef "}},
       "A confirmação da nova senha não confere."},
      {{{"currentPassword", "851685"}, {"newPassword", "851685"}, {"confirmPassword", "851685"}},
       "Escolha uma nova senha diferente da atual."},
  };
  for (const auto& c : cases) {
    auto r = call("POST", "/api/staff/password/change", c.body);
    EXPECT_EQ(r.status, 400) << c.body.dump();
    EXPECT_EQ(r.body["error"], c.error) << c.body.dump();
  }
  // "ééé" is six bytes in UTF-8 and passes the minimum of 6, so the length is counted in bytes.
  const json valid{{"currentPassword", "8516"}, {"newPassword", "ééé"}, {"confirmPassword", "ééé"}};
  // A body that passes every field check still needs a session.
  EXPECT_EQ(call("POST", "/api/staff/password/change", valid).status, 401);

  sign_in_ok("cozinha");
  auto wrong = call("POST", "/api/staff/password/change",
                    {{"currentPassword", "errada"}, {"newPassword", "abcdef"}, {"confirmPassword", "abcdef"}});
  // A wrong current password is a 400 with its own text, not a 401.
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.body["error"], "A senha atual está incorreta.");
  events();
  auto r = call("POST", "/api/staff/password/change", valid);
  ASSERT_EQ(r.status, 200) << r.text;
  const std::string me = staff_id("cozinha");
  EXPECT_EQ(events(), (Events{{"staff", "password_changed", me}}));
  const json payload = last_outbox_payload("staffUser", "upsert");
  // The queued upsert carries the new stored hash and, unlike on creation, the arenaId.
  EXPECT_EQ(payload["passwordHash"], text("SELECT password_hash FROM staff_users WHERE id = ?1", {me}));
  EXPECT_EQ(payload["arenaId"], arena);
  // The session survives the change.
  EXPECT_EQ(call("GET", "/api/staff/auth").body["user"]["id"], me);
  EXPECT_EQ(sign_in("cozinha").status, 401);
  EXPECT_EQ(sign_in("cozinha", "ééé").status, 200);
}

}  // namespace
}  // namespace kv::test
