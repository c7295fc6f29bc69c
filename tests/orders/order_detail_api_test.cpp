// A comanda's detail and update over HTTP: live lines by sales area, the
// Pix refund state (local and refined by the remote service for the owner),
// and editing, closing and cancelling.
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "beside_sync_routes.h"
#include "order_api_fixture.h"
#include "sync/sync_settings.h"

namespace kv::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The fixture works on the demo comanda, with helpers to add item lines and payments and to find a
// payment in a reply.
class OrderDetailApi : public OrderApiTest {
 protected:
  void SetUp() override {
    OrderApiTest::SetUp();
    order_id = demo_order_id();
    // events() is called once and its result dropped, so later events() checks see only what the
    // case itself causes.
    events();
  }

  ApiReply detail(const std::string& id) { return call("GET", "/api/orders/" + id); }
  ApiReply patch(const std::string& id, const json& body) { return call("PATCH", "/api/orders/" + id, body); }

  // One unit whose unit price equals the total. created_at also serves as updated_at.
  void add_line(const std::string& id, const std::string& destination, int64_t total, const std::string& status,
                const std::string& created_at) {
    exec("INSERT INTO order_items(id, order_id, description, quantity, unit_price_cents, total_cents, destination, "
         "kitchen_status, created_at, updated_at) VALUES (?1, ?2, 'Linha', 1, ?3, ?3, ?4, ?5, ?6, ?6)",
         {id, order_id, total, destination, status, created_at});
  }
  void add_payment(const std::string& id, int64_t amount, const std::string& method, const std::string& notes,
                   const std::string& created_at) {
    exec("INSERT INTO payments(id, order_id, amount_cents, method, notes, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
         {id, order_id, amount, method, notes, created_at});
  }
  // An owner with a remote session and one Mercado Pago Pix payment.
  void owner_with_mp_pix() {
    sign_in("dono");
    set_remote_staff_cookie(*sync, std::string("kivro_staff=s3cr3t"));
    add_payment("mp-pay", 5000, "PIX", "Mercado Pago #123", "2030-01-01T10:00:00.000Z");
  }
  // Returns nullptr when no payment has the id. Callers dereference it directly.
  const json* payment(const json& reply, const std::string& id) {
    for (const json& p : reply["order"]["payments"])
      if (p["id"] == id) return &p;
    return nullptr;
  }
  // The demo payment is found by its amount, method and note, because its id is not fixed.
  std::string demo_payment_id() { return text("SELECT id FROM payments WHERE amount_cents = 5000 AND method = 'PIX' "
                                              "AND notes = 'Abatimento parcial via Pix'"); }
  // The remote is asked at the same path as the local detail.
  std::string remote_path() { return "/api/orders/" + order_id; }

  std::string order_id;
};

// The cancelled line is left out. Destinations are folded into three sales areas, and lower case
// counts too.
TEST_F(OrderDetailApi, DetailListsLiveLinesBySalesArea) {
  add_line("cancelled", "BAR", 2000, "CANCELADO", "2030-01-01T10:00:00.000Z");
  add_line("take-away", "COZINHA_RETIRADA", 1500, "PRONTO", "2030-01-01T10:01:00.000Z");
  add_line("counter", "BALCAO", 700, "ENTREGUE", "2030-01-01T10:02:00.000Z");
  add_line("lower", "quadra", 300, "ENTREGUE", "2030-01-01T10:03:00.000Z");

  auto reply = detail(order_id);
  ASSERT_EQ(reply.status, 200) << reply.text;
  const json& order = reply.body["order"];
  EXPECT_EQ(order.size(), 14u);
  // These four members belong to the update reply, not the detail.
  for (const char* absent : {"arenaId", "tableId", "openedBy", "updatedAt"}) EXPECT_FALSE(order.contains(absent));
  EXPECT_EQ(order["id"], order_id);
  EXPECT_EQ(order["code"], 1);
  EXPECT_EQ(order["closedAt"], nullptr);
  EXPECT_EQ(order["table"], json({{"area", "BAR"}, {"label", "Mesa 01"}, {"number", 1}}));
  // false, because nobody is signed in.
  EXPECT_EQ(order["canRefundPix"], false);

  // Demo lines: court 8000, bar 2 x 5500, kitchen 6800.
  std::vector<std::string> areas;
  for (const json& item : order["items"]) {
    EXPECT_NE(item["id"], "cancelled");
    areas.push_back(item["salesArea"]);
  }
  // The three demo areas come first, then the added lines: take-away counts as kitchen, the
  // counter as bar, and "quadra" as court.
  EXPECT_EQ(areas, (std::vector<std::string>{"QUADRA", "BAR", "COZINHA", "COZINHA", "BAR", "QUADRA"}));
  // BAR is 11000 + 700 = 11700, COZINHA 6800 + 1500 = 8300, and QUADRA 8000 + 300 = 8300. The
  // total is 28300; minus the 5000 paid, 23300 remain.
  EXPECT_EQ(order["areaBreakdown"], json({{"BAR", 11700}, {"COZINHA", 8300}, {"QUADRA", 8300}}));
  EXPECT_EQ(order["totals"], json({{"paidCents", 5000}, {"remainingCents", 23300}, {"totalCents", 28300}}));
  ASSERT_EQ(order["payments"].size(), 1u);
  EXPECT_EQ(order["payments"][0]["paymentChannel"], "MANUAL");
  EXPECT_FALSE(order["payments"][0].contains("pixRefundStatus"));
}

// A closed stand-alone comanda with no lines: no table, its own closing time, and every area at 0.
TEST_F(OrderDetailApi, StandAloneComandaHasNoTable) {
  exec("INSERT INTO orders(id, arena_id, code, customer_name, status, opened_at, closed_at, updated_at) VALUES "
       "('solo', ?1, 9, 'Avulsa', 'FECHADA', '2030-01-01T00:00:00.000Z', '2030-01-01T01:00:00.000Z', "
       "'2030-01-01T01:00:00.000Z')",
       {arena_id()});
  auto reply = detail("solo");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body["order"]["table"], nullptr);
  EXPECT_EQ(reply.body["order"]["closedAt"], "2030-01-01T01:00:00.000Z");
  EXPECT_EQ(reply.body["order"]["items"], json::array());
  EXPECT_EQ(reply.body["order"]["areaBreakdown"], json({{"BAR", 0}, {"COZINHA", 0}, {"QUADRA", 0}}));
}

// Only a PIX payment whose note starts "Mercado Pago #" in that case gets a refund state.
// PIX_ONLINE and a lower-case note get none.
TEST_F(OrderDetailApi, PixRefundStateFollowsTheRefunds) {
  add_payment("mp", 5000, "PIX", "Mercado Pago #123", "2030-01-01T10:00:00.000Z");
  add_payment("online", 3000, "PIX_ONLINE", "Mercado Pago #456", "2030-01-01T10:01:00.000Z");
  add_payment("lower", 2000, "PIX", "mercado pago #789", "2030-01-01T10:02:00.000Z");
  auto before = detail(order_id);
  ASSERT_EQ(before.status, 200);
  EXPECT_EQ((*payment(before.body, "mp"))["pixRefundStatus"], "APPROVED");
  EXPECT_EQ((*payment(before.body, "mp"))["mpPaymentId"], "123");
  EXPECT_FALSE(payment(before.body, "online")->contains("pixRefundStatus"));
  EXPECT_FALSE(payment(before.body, "lower")->contains("pixRefundStatus"));

  // A negative PIX payment noted "Estorno Mercado Pago #123" turns payment 123's state to
  // REFUNDED. The refund itself carries no state.
  add_payment("refund", -5000, "PIX", "Estorno Mercado Pago #123", "2030-01-01T11:00:00.000Z");
  auto after = detail(order_id);
  EXPECT_EQ((*payment(after.body, "mp"))["pixRefundStatus"], "REFUNDED");
  EXPECT_FALSE(payment(after.body, "refund")->contains("pixRefundStatus"));
  // paidCents sums every payment, refunds included, giving 10000.
  EXPECT_EQ(after.body["order"]["totals"]["paidCents"], 5000 + 5000 + 3000 + 2000 - 5000);
}

// An unknown id and a comanda of another arena both answer 404.
TEST_F(OrderDetailApi, MissingComandasAnswer404) {
  add_other_arena();
  exec("INSERT INTO orders(id, arena_id, code, customer_name, status, opened_at, updated_at) VALUES "
       "('elsewhere', 'arena-2', 9, '', 'ABERTA', '2030-01-01T00:00:00.000Z', '2030-01-01T00:00:00.000Z')");
  for (const std::string& id : {std::string("nope"), std::string("elsewhere")}) {
    auto reply = detail(id);
    EXPECT_EQ(reply.status, 404) << id;
    EXPECT_EQ(reply.body, json({{"error", "Comanda não encontrada."}})) << id;
  }
}

// The remote lists mp-pay twice, and the first entry wins: PENDING_REFUND, not IGNORED.
TEST_F(OrderDetailApi, OwnerSeesTheRemoteRefundState) {
  owner_with_mp_pix();
  add_payment("manual", 1000, "DINHEIRO", "", "2030-01-01T10:01:00.000Z");
  remote.on("GET", remote_path(),
            FakeReply::json(200, {{"order",
                                   {{"payments",
                                     {{{"id", "mp-pay"}, {"pixRefundStatus", "PENDING_REFUND"}},
                                      {{"id", "manual"}},
                                      {{"id", "mp-pay"}, {"pixRefundStatus", "IGNORED"}}}}}}}));
  auto reply = detail(order_id);
  ASSERT_EQ(reply.status, 200) << reply.text;
  EXPECT_EQ(reply.body["order"]["canRefundPix"], true);
  EXPECT_EQ((*payment(reply.body, "mp-pay"))["pixRefundStatus"], "PENDING_REFUND");
  // A remote match without the member gives null; an unmatched payment keeps its own.
  EXPECT_EQ((*payment(reply.body, "manual"))["pixRefundStatus"], nullptr);
  // The demo payment is absent from the remote list, so it has no state member at all.
  EXPECT_FALSE(payment(reply.body, demo_payment_id())->contains("pixRefundStatus"));
  auto sent = remote.requests_to("GET", remote_path());
  ASSERT_EQ(sent.size(), 1u);
  // The stored staff cookie is forwarded to the remote as it is.
  EXPECT_EQ(sent[0].header("Cookie"), "kivro_staff=s3cr3t");
}

// The remote is never asked, checked by the count of 0 at the end: not for reception, not for
// nobody, not for the owner without a cookie, and not once the only Pix payment has a negative PIX
// with the same number.
TEST_F(OrderDetailApi, RemoteIsAskedOnlyWhenItCanHelp) {
  remote.on("GET", remote_path(), FakeReply::json(200, {{"order", {{"payments", json::array()}}}}));
  // Reception cannot refund Pix.
  sign_in("recepcao");
  set_remote_staff_cookie(*sync, std::string("kivro_staff=s3cr3t"));
  add_payment("mp-pay", 5000, "PIX", "Mercado Pago #123", "2030-01-01T10:00:00.000Z");
  auto reception = detail(order_id);
  EXPECT_EQ(reception.body["order"]["canRefundPix"], false);
  // Nobody signed in.
  exec("DELETE FROM sync_meta WHERE key = 'current_staff_id'");
  EXPECT_EQ(detail(order_id).body["order"]["canRefundPix"], false);
  // The owner without a remote session.
  sign_in("dono");
  set_remote_staff_cookie(*sync, std::nullopt);
  auto no_cookie = detail(order_id);
  // The owner may refund even without a remote session. The state then stays local.
  EXPECT_EQ(no_cookie.body["order"]["canRefundPix"], true);
  EXPECT_EQ((*payment(no_cookie.body, "mp-pay"))["pixRefundStatus"], "APPROVED");
  // A refunded payment leaves nothing to refine.
  set_remote_staff_cookie(*sync, std::string("kivro_staff=s3cr3t"));
  add_payment("refund", -5000, "PIX", "Mercado Pago #123", "2030-01-01T11:00:00.000Z");
  EXPECT_EQ(detail(order_id).status, 200);
  EXPECT_EQ(remote.count("GET", remote_path()), 0u);
}

// A comanda id that is not a UUID is never asked of the remote. The local APPROVED is kept.
TEST_F(OrderDetailApi, NonUuidComandaIsNotAskedFor) {
  owner_with_mp_pix();
  exec("UPDATE payments SET order_id = 'pedido-1' WHERE id = 'mp-pay'");
  exec("INSERT INTO orders(id, arena_id, code, customer_name, status, opened_at, updated_at) VALUES "
       "('pedido-1', ?1, 9, '', 'ABERTA', '2030-01-01T00:00:00.000Z', '2030-01-01T00:00:00.000Z')",
       {arena_id()});
  remote.on("GET", "/api/orders/pedido-1", FakeReply::json(200, json::object()));
  auto reply = detail("pedido-1");
  EXPECT_EQ((*payment(reply.body, "mp-pay"))["pixRefundStatus"], "APPROVED");
  EXPECT_EQ(remote.requests().size(), 0u);
}

// Five scripted failures: status 500, text that is not JSON, payments as an object, a dropped
// connection, and an answer after 10 s. Each detail still answers 200 with the local state.
TEST_F(OrderDetailApi, RemoteFailuresLeaveTheLocalDetail) {
  owner_with_mp_pix();
  remote.script("GET", remote_path(),
                {FakeReply::json(500, {{"order", {{"payments", {{{"id", "mp-pay"}, {"pixRefundStatus", "X"}}}}}}}),
                 FakeReply::text(200, "<html>"),
                 FakeReply::json(200, {{"order", {{"payments", json::object({{"id", "mp-pay"}})}}}}),
                 FakeReply::dropped(),
                 FakeReply::json(200, {{"order", {{"payments", {{{"id", "mp-pay"}, {"pixRefundStatus", "X"}}}}}}})
                     .after(10000ms)});
  for (int i = 0; i < 5; ++i) {
    const auto started = std::chrono::steady_clock::now();
    auto reply = detail(order_id);
    ASSERT_EQ(reply.status, 200) << i;
    EXPECT_EQ((*payment(reply.body, "mp-pay"))["pixRefundStatus"], "APPROVED") << i;
    // The remote is given 2 s; the bound leaves room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 6000ms) << i;
  }
  // All five detail requests did reach the remote.
  EXPECT_EQ(remote.count("GET", remote_path()), 5u);
}

// Five owner details at once, with the remote taking 3 s. Each gives up after its own 2 s.
TEST_F(OrderDetailApi, OwnerDetailsAskTheRemoteSideBySide) {
  owner_with_mp_pix();
  remote.on("GET", remote_path(),
            FakeReply::json(200, {{"order", {{"payments", {{{"id", "mp-pay"}, {"pixRefundStatus", "X"}}}}}}})
                .after(3000ms));
  std::vector<std::future<std::chrono::milliseconds>> asked;
  for (int i = 0; i < 5; ++i) {
    asked.push_back(std::async(std::launch::async, [this] {
      const auto started = std::chrono::steady_clock::now();
      auto reply = detail(order_id);
      EXPECT_EQ(reply.status, 200);
      if (reply.status == 200) {
        EXPECT_EQ((*payment(reply.body, "mp-pay"))["pixRefundStatus"], "APPROVED");
      }
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    }));
  }
  // Each waits for the remote at most 2 s, not for the other four in turn
  // (one after another, the fifth would answer after 10 s).
  for (auto& took : asked) EXPECT_LT(took.get(), 3500ms);
  EXPECT_EQ(remote.count("GET", remote_path()), 5u);
}

// The detail must answer while at least 40 charge checks still hang on the remote.
TEST_F(OrderDetailApi, TheDetailIsAnsweredWhileRemoteCallsHang) {
  // More charge checks than the remote calls that may run at once, each
  // hanging on the remote for 2.5 s; nobody signed in, so the detail makes
  // no remote call of its own.
  remote.on("GET", "/api/mercadopago/charges/pendente",
            FakeReply::json(200, {{"charge", {{"paid", false}}}}).after(2500ms));
  std::vector<std::future<long>> checks;
  for (int i = 0; i < 70; ++i)
    checks.push_back(std::async(std::launch::async,
                                [this] { return call("GET", "/api/mercadopago/charges/pendente").status; }));
  ASSERT_TRUE(remote.wait_for("GET", "/api/mercadopago/charges/pendente", 40, 5000ms));

  auto reply = detail(order_id);
  EXPECT_EQ(reply.status, 200);
  // Counts the checks that had not finished when the detail came back.
  std::size_t still_hanging = 0;
  for (auto& check : checks) still_hanging += check.wait_for(0ms) == std::future_status::timeout;
  EXPECT_GE(still_hanging, 40u) << "the detail waited for the remote calls of others";
  for (auto& check : checks) {
    const long status = check.get();
    // A check answered or timed out (502 on a loaded machine); those beyond
    // the calls at once wait for a place among them.
    EXPECT_TRUE(status == 200 || status == 502) << status;
  }
}

using OrderDetailBesideSync = BesideSyncRoutes<OrderDetailApi>;

// A sync whose pull takes 2.5 s must not hold up a detail, which asks the remote once on its own.
TEST_F(OrderDetailBesideSync, DetailAnswersWhileASyncPullsFromASlowRemote) {
  owner_with_mp_pix();
  remote.on("GET", remote_path(), FakeReply::json(200, {{"order", {{"payments", json::array()}}}}));
  remote.on("GET", "/api/health", FakeReply::json(200, {{"status", "ok"}}));
  remote.on("GET", "/api/sync", FakeReply::json(200, {{"arena", nullptr}}).after(2500ms));
  // The sync runs in the background so the detail can be sent while the pull is pending.
  auto sync = std::async(std::launch::async, [this] { return call("POST", "/api/desktop/sync").status; });
  ASSERT_TRUE(remote.wait_for("GET", "/api/sync", 1, 5000ms));

  auto reply = detail(order_id);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(remote.count("GET", remote_path()), 1u);
  // Answered while the cycle still waits for its pull: the detail takes
  // neither the sync permit nor a turn behind the cycle.
  EXPECT_EQ(sync.wait_for(0ms), std::future_status::timeout);
  EXPECT_EQ(sync.get(), 200);
}

TEST_F(OrderDetailApi, UpdateEditsTheCustomerAndNotes) {
  // The name is trimmed, notes are set empty, and a numeric phone leaves customerPhone empty.
  auto reply = patch(order_id, {{"customerName", "  Ana  "}, {"notes", ""}, {"customerPhone", 86}});
  ASSERT_EQ(reply.status, 200) << reply.text;
  const json& order = reply.body["order"];
  // 11 members, unlike the detail's 14.
  EXPECT_EQ(order.size(), 11u);
  EXPECT_EQ(order["id"], order_id);
  EXPECT_EQ(order["arenaId"], arena_id());
  EXPECT_EQ(order["code"], 1);
  EXPECT_EQ(order["tableId"], table_id(1));
  EXPECT_EQ(order["customerName"], "Ana");
  EXPECT_EQ(order["customerPhone"], "");
  EXPECT_EQ(order["status"], "ABERTA");
  EXPECT_EQ(order["closedAt"], nullptr);
  EXPECT_EQ(text("SELECT customer_name FROM orders WHERE id = ?1", {order_id}), "Ana");
  EXPECT_EQ(text("SELECT updated_at FROM orders WHERE id = ?1", {order_id}), order["updatedAt"]);

  auto ops = outbox();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].entity + "/" + ops[0].action, "order/update");
  // The update payload has six members.
  EXPECT_EQ(ops[0].payload, json({{"id", order_id},
                                  {"customerName", "Ana"},
                                  {"customerPhone", ""},
                                  {"notes", ""},
                                  {"status", "ABERTA"},
                                  {"closedAt", nullptr}}));
  EXPECT_EQ(events(), (Events{{"orders", "updated", order_id}}));
  EXPECT_EQ(wakes, 1);

  // An empty object still rewrites the row and announces it.
  auto same = patch(order_id, json::object());
  ASSERT_EQ(same.status, 200);
  EXPECT_EQ(same.body["order"]["customerName"], "Ana");
  EXPECT_EQ(outbox().size(), 2u);
}

// Waiter and kitchen are refused with 403. Reception, owner and nobody signed in may close or
// cancel.
TEST_F(OrderDetailApi, ClosingIsForReceptionOwnerOrNobody) {
  struct Case {
    std::string user;  // empty: nobody signed in
    std::string status;
    long http;
  };
  const Case cases[] = {
      {"garcom", "FECHADA", 403}, {"cozinha", "CANCELADA", 403}, {"recepcao", "FECHADA", 200},
      {"dono", "CANCELADA", 200}, {"", "FECHADA", 200},
  };
  // A comanda holding no money: one that holds some is not cancelled.
  exec("DELETE FROM payments WHERE order_id = ?1", {order_id});
  for (const Case& c : cases) {
    if (c.user.empty())
      exec("DELETE FROM sync_meta WHERE key = 'current_staff_id'");
    else
      sign_in(c.user);
    // The outbox is cleared for each case, so at(0) is this case's update.
    clear_outbox();
    auto reply = patch(order_id, {{"status", c.status}, {"notes", "fim"}});
    EXPECT_EQ(reply.status, c.http) << c.user;
    if (c.http == 403) {
      EXPECT_EQ(reply.body["error"], "Apenas a recepção ou o dono pode encerrar ou cancelar comandas.");
      EXPECT_TRUE(outbox().empty());
      continue;
    }
    EXPECT_EQ(reply.body["order"]["status"], c.status) << c.user;
    EXPECT_EQ(reply.body["order"]["closedAt"], reply.body["order"]["updatedAt"]) << c.user;
    EXPECT_EQ(outbox().at(0).payload["closedAt"], reply.body["order"]["closedAt"]);
  }
  // The last case, nobody signed in with FECHADA, leaves the comanda closed.
  EXPECT_EQ(text("SELECT status FROM orders WHERE id = ?1", {order_id}), "FECHADA");
}

// A session whose user a pull deactivated is still someone signed in: it
// gets the refusal an active user of another role gets, never the
// unattended point of sale's free hand.
TEST_F(OrderDetailApi, ADeactivatedSessionCannotCloseOrCancel) {
  // Each user is deactivated in turn and reactivated at the end of the loop.
  for (const std::string user : {"garcom", "recepcao", "dono"}) {
    sign_in(user);
    exec("UPDATE staff_users SET active = 0 WHERE username = ?1", {user});
    for (const char* status : {"FECHADA", "CANCELADA"}) {
      clear_outbox();
      // Drains events before each refused attempt.
      events();
      auto reply = patch(order_id, {{"status", status}});
      EXPECT_EQ(reply.status, 403) << user << " " << status;
      EXPECT_EQ(reply.body, json({{"error", "Apenas a recepção ou o dono pode encerrar ou cancelar comandas."}}))
          << user;
      EXPECT_EQ(text("SELECT status FROM orders WHERE id = ?1", {order_id}), "ABERTA") << user;
      EXPECT_TRUE(outbox().empty()) << user;
      EXPECT_TRUE(events().empty()) << user;
    }
    // Edits that close nothing need no role.
    EXPECT_EQ(patch(order_id, {{"notes", "mesa 2"}}).status, 200) << user;
    exec("UPDATE staff_users SET active = 1 WHERE username = ?1", {user});
  }
}

// Roles that arrived from the remote service in lower case are the same roles.
TEST_F(OrderDetailApi, RolesAreComparedUpperCased) {
  // Every role is stored in lower case.
  exec("UPDATE staff_users SET role = lower(role)");
  sign_in("dono");
  auto owner = detail(order_id);
  ASSERT_EQ(owner.status, 200);
  EXPECT_EQ(owner.body["order"]["canRefundPix"], true);
  sign_in("garcom");
  EXPECT_EQ(patch(order_id, {{"status", "FECHADA"}}).status, 403);
  sign_in("recepcao");
  auto closed = patch(order_id, {{"status", "FECHADA"}});
  EXPECT_EQ(closed.status, 200) << closed.text;
  EXPECT_EQ(closed.body["order"]["status"], "FECHADA");
}

// The limit counts characters: 1000 "ã" are 2000 bytes in UTF-8 and are still accepted once
// trimmed.
TEST_F(OrderDetailApi, ComandaNotesAreAtMostAThousandCharacters) {
  std::string thousand;
  for (int i = 0; i < 1000; ++i) thousand += "ã";
  auto kept = patch(order_id, {{"notes", " " + thousand + " "}});
  ASSERT_EQ(kept.status, 200) << kept.text;
  EXPECT_EQ(kept.body["order"]["notes"], thousand);

  clear_outbox();
  events();
  // 1001 characters refuse the whole patch, so the name and the closing are not applied either.
  auto refused = patch(order_id, {{"notes", thousand + "!"}, {"customerName", "Bia"}, {"status", "FECHADA"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, json({{"error", "Observação muito longa (máximo 1000 caracteres)."}}));
  EXPECT_EQ(text("SELECT status FROM orders WHERE id = ?1", {order_id}), "ABERTA");
  EXPECT_EQ(text("SELECT notes FROM orders WHERE id = ?1", {order_id}), thousand);
  EXPECT_TRUE(outbox().empty());
  EXPECT_TRUE(events().empty());

  // Notes that came from the remote as they were do not block other edits.
  exec("UPDATE orders SET notes = ?1 WHERE id = ?2", {std::string(5000, 'x'), order_id});
  auto renamed = patch(order_id, {{"customerName", "Bia"}});
  ASSERT_EQ(renamed.status, 200) << renamed.text;
  EXPECT_EQ(renamed.body["order"]["notes"], std::string(5000, 'x'));
}

// A closed comanda keeps FECHADA and its closing time for ABERTA, lower-case "fechada" and a
// number. Each patch still writes an outbox row and an event, 3 of each.
TEST_F(OrderDetailApi, OtherStatusesAreIgnored) {
  sign_in("garcom");  // no role is needed when nothing closes
  exec("UPDATE orders SET status = 'FECHADA', closed_at = '2030-01-01T00:00:00.000Z' WHERE id = ?1", {order_id});
  for (const json& status : {json("ABERTA"), json("fechada"), json(1)}) {
    auto reply = patch(order_id, {{"status", status}});
    ASSERT_EQ(reply.status, 200) << status;
    EXPECT_EQ(reply.body["order"]["status"], "FECHADA");
    EXPECT_EQ(reply.body["order"]["closedAt"], "2030-01-01T00:00:00.000Z");
  }
  EXPECT_EQ(outbox().size(), 3u);
  EXPECT_EQ(events().size(), 3u);
}

// The waiter would be refused closing with 403, but gets 404 instead: a missing comanda is
// answered before the role check.
TEST_F(OrderDetailApi, UpdateOfAMissingComandaAnswers404) {
  sign_in("garcom");
  auto reply = patch("nope", {{"status", "FECHADA"}});
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, json({{"error", "Comanda não encontrada."}}));
  EXPECT_TRUE(outbox().empty());
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace kv::test
