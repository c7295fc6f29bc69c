// POST /api/cashier: opening and closing shifts, their refusals and role rule.
#include "backoffice_fixture.h"
#include "store/fixed_clock.h"

namespace kv::test {
namespace {

using nlohmann::json;

// Shared 400 text for amount faults; the cases below show that a CLOSE with a missing or empty
// registerId gets it too, so those refusals cannot be told apart by message.
constexpr const char* kAmountText = "Informe um valor válido em reais.";

// Each test runs the fixture's setup and then clears the business rows, so shift counts, outbox
// entries and events start from zero.
class CashRegisterTest : public BackofficeApiTest {
 protected:
  void SetUp() override {
    BackofficeApiTest::SetUp();
    // If the base setup hit a fatal failure the fixture is not ready, so clearing rows is skipped.
    if (HasFatalFailure()) return;
    clear_business_rows();
  }
  // Sends OPEN with 15000 opening cents. update() overwrites the keys the caller names and adds
  // the others, so open({{"openingCents", 0}}) sends 0 and a notes key is simply added.
  ApiReply open(const json& extra = json::object()) {
    json body{{"action", "OPEN"}, {"openingCents", 15000}};
    body.update(extra);
    return call("POST", "/api/cashier", body);
  }
  // CLOSE for the given shift id, counting 42000 cents unless told otherwise.
  ApiReply close(const std::string& id, int64_t cents = 42000) {
    return call("POST", "/api/cashier", {{"action", "CLOSE"}, {"registerId", id}, {"closingCents", cents}});
  }
};

// Validation runs before the role rule. Action must be exactly the string OPEN or CLOSE, so
// lowercase or a number is refused. Amounts must be present, numeric and not negative, and no
// shift row is written on any refusal.
TEST_F(CashRegisterTest, InputIsCheckedBeforeAnythingElse) {
  sign_in_ok("garcom");  // a role that may not open: the 400s still win
  struct Case {
    json body;
    const char* error;
  } cases[] = {
      {{{"action", "open"}, {"openingCents", 100}}, "Ação inválida."},
      {{{"openingCents", 100}}, "Ação inválida."},
      {{{"action", 1}}, "Ação inválida."},
      {{{"action", "OPEN"}}, kAmountText},
      {{{"action", "OPEN"}, {"openingCents", -1}}, kAmountText},
      {{{"action", "OPEN"}, {"openingCents", "dez"}}, kAmountText},
      {{{"action", "CLOSE"}, {"closingCents", 100}}, kAmountText},
      {{{"action", "CLOSE"}, {"registerId", ""}, {"closingCents", 100}}, kAmountText},
      {{{"action", "CLOSE"}, {"registerId", "x"}}, kAmountText},
      {{{"action", "CLOSE"}, {"registerId", "x"}, {"closingCents", -5}}, kAmountText},
  };
  for (const auto& c : cases) {
    auto r = call("POST", "/api/cashier", c.body);
    // The body dump names the failing case in the output.
    EXPECT_EQ(r.status, 400) << c.body.dump();
    EXPECT_EQ(r.body["error"], c.error) << c.body.dump();
  }
  EXPECT_EQ(number("SELECT COUNT(*) FROM cash_registers"), 0);
}

// With nobody signed in the open still succeeds and records no staff user. The string "150.4" is
// accepted and stored as 150, notes are trimmed, and openedAt comes from the fixed clock. The
// reply, the stored row and the outbox payload all agree.
TEST_F(CashRegisterTest, OpenWithNobodySignedInStoresTheShift) {
  kv::testing::FixedClock clock("2024-05-31T12:00:00.000Z");
  auto r = open({{"openingCents", "150.4"}, {"notes", "  Turno tarde  "}});
  ASSERT_EQ(r.status, 201) << r.text;
  const json reg = r.body["register"];
  EXPECT_EQ(reg["status"], "ABERTO");
  EXPECT_EQ(reg["openingCents"], 150);
  EXPECT_EQ(reg["notes"], "Turno tarde");
  EXPECT_TRUE(reg["staffUserId"].is_null());
  EXPECT_TRUE(reg["closingCents"].is_null());
  EXPECT_EQ(reg["openedAt"], "2024-05-31T12:00:00.000Z");
  // The reply leaves the arena id out.
  EXPECT_FALSE(reg.contains("arenaId"));
  EXPECT_EQ(text("SELECT notes FROM cash_registers WHERE id = ?1", {reg["id"].get<std::string>()}), "Turno tarde");
  EXPECT_EQ(last_outbox_payload("cashRegister", "open"), reg);
  EXPECT_EQ(events(), (std::vector<std::tuple<std::string, std::string, std::string>>{
                          {"cashier", "opened", reg["id"].get<std::string>()}}));
  // Exactly one wake for the one successful open.
  EXPECT_EQ(wakes.load(), 1);

  // While a shift is ABERTO a second open is refused with 409, and it adds neither a row nor an
  // outbox entry.
  auto second = open();
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(second.body["error"], "Já existe um turno aberto. Confira o caixa.");
  EXPECT_EQ(number("SELECT COUNT(*) FROM cash_registers"), 1);
  EXPECT_EQ(outbox_count("cashRegister", "open"), 1);
}

TEST_F(CashRegisterTest, OpenRecordsTheSignedInReceptionist) {
  sign_in_ok("recepcao");
  // Zero is an accepted opening amount; only negatives are refused.
  auto r = open({{"openingCents", 0}});
  ASSERT_EQ(r.status, 201) << r.text;
  EXPECT_EQ(r.body["register"]["staffUserId"], staff_id("recepcao"));
}

// Waiter and kitchen users get 403 on both actions.
TEST_F(CashRegisterTest, RolesOtherThanReceptionAndOwnerAreRefused) {
  const std::string id = add_register("ABERTO", "2024-05-31T10:00:00.000Z");
  for (const char* user : {"garcom", "cozinha"}) {
    sign_in_ok(user);
    // Both calls are made while the list is built; each is refused, so the shift stays ABERTO for
    // the next user and for the final close.
    for (auto r : {open(), close(id)}) {
      EXPECT_EQ(r.status, 403) << user;
      EXPECT_EQ(r.body["error"], "Abertura e fechamento de caixa são feitos pela recepção ou dono.");
    }
  }
  // An inactive signed-in user counts as nobody.
  exec("UPDATE staff_users SET active = 0 WHERE username = 'cozinha'");
  // The close on the same shift now returns 200, so a close with nobody counted as signed in is
  // allowed.
  EXPECT_EQ(close(id).status, 200);
}

// An ABERTA comanda blocks the close. The message counts the open comandas, singular for 1 and
// plural for 3, and a refused close leaves the shift ABERTO with no outbox entry or event.
TEST_F(CashRegisterTest, CloseIsRefusedWhileComandasAreOpen) {
  const std::string id = add_register("ABERTO", "2024-05-31T10:00:00.000Z");
  add_order("ABERTA", "2024-05-31T11:00:00.000Z");
  auto one = close(id);
  EXPECT_EQ(one.status, 409);
  EXPECT_EQ(one.body["error"], "Ainda há 1 comanda aberta no PDV. Encerre todas antes de fechar o caixa.");
  add_order("ABERTA", "2024-05-31T11:00:00.000Z");
  add_order("ABERTA", "2024-05-31T11:00:00.000Z");
  auto three = close(id);
  EXPECT_EQ(three.body["error"], "Ainda há 3 comandas abertas no PDV. Encerre todas antes de fechar o caixa.");
  EXPECT_EQ(text("SELECT status FROM cash_registers WHERE id = ?1", {id}), "ABERTO");
  EXPECT_EQ(outbox_count("cashRegister", "close"), 0);
  EXPECT_TRUE(events().empty());
}

// Closing stores the counted cents and the clock's time. The reply leaves out arena and staff, and
// the outbox payload carries only id, closingCents and closedAt.
TEST_F(CashRegisterTest, CloseStoresTheCountAndRefusesASecondClose) {
  kv::testing::FixedClock clock("2024-05-31T23:10:00.000Z");
  const std::string id = add_register("ABERTO", "2024-05-31T10:00:00.000Z");
  auto r = close(id, 42000);
  ASSERT_EQ(r.status, 200) << r.text;
  const json reg = r.body["register"];
  EXPECT_EQ(reg["status"], "FECHADO");
  EXPECT_EQ(reg["closingCents"], 42000);
  EXPECT_EQ(reg["closedAt"], "2024-05-31T23:10:00.000Z");
  EXPECT_FALSE(reg.contains("arenaId"));
  EXPECT_FALSE(reg.contains("staffUserId"));
  EXPECT_EQ(last_outbox_payload("cashRegister", "close"),
            (json{{"id", id}, {"closingCents", 42000}, {"closedAt", "2024-05-31T23:10:00.000Z"}}));
  EXPECT_EQ(events(), (std::vector<std::tuple<std::string, std::string, std::string>>{{"cashier", "closed", id}}));

  // A shift already closed and an unknown id get the same 409 text, and neither adds an outbox
  // entry.
  for (const std::string& target : {id, std::string("desconhecido")}) {
    auto again = close(target);
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body["error"], "Este turno já foi fechado ou mudou. Confira o caixa.");
  }
  EXPECT_EQ(outbox_count("cashRegister", "close"), 1);
}

}  // namespace
}  // namespace kv::test
