// Refunds and Mercado Pago charges relayed to the (fake) remote service.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#include "orders/refund_payment.h"
#include "orders/uuid_text.h"
#include "beside_sync_routes.h"
#include "pos_api_fixture.h"

namespace kv::test {
namespace {

// Well-formed UUID text, so refund requests built from these ids pass the local id check.
const std::string kOrder = "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b";
const std::string kPayment = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
// The cookie the fake remote must receive on staff calls; tests store it through store_cookie or
// set_remote_staff_cookie.
const std::string kCookie = "kivro_staff=s3cr3t";

// One scripted remote answer and what the local route must make of it.
struct RelayCase {
  // The reply the fake remote gives on the scripted route.
  FakeReply reply;
  // The status and body the local route must answer with.
  int status;
  json body;
  std::size_t cycles;  // sync cycles the route runs before answering
};

class RemoteRelayApi : public PosApiFixture {
 protected:
  // Scripts each reply on the remote route, sends the local request and
  // checks the answer and the sync cycles it ran.
  void expect_relayed(const std::string& method, const std::string& remote_route, const std::vector<RelayCase>& cases,
                      const std::function<ApiReply()>& request) {
    // Each case replaces the remote's reply on the route, then counts the health checks the
    // request triggered; every sync cycle begins with one health check.
    for (const auto& c : cases) {
      remote.on(method, remote_route, c.reply);
      const std::size_t before = cycles();
      auto r = request();
      EXPECT_EQ(r.status, c.status) << c.body.dump();
      EXPECT_EQ(r.body, c.body);
      EXPECT_EQ(cycles() - before, c.cycles) << c.body.dump();
    }
  }
};

// Builds refund calls on the local route. The remote path is the same path, which the relay
// forwards.
class RefundApi : public RemoteRelayApi {
 protected:
  ApiReply refund(const json& body, const std::string& order = kOrder, const std::string& payment = kPayment) {
    return call("POST", "/api/orders/" + order + "/payments/" + payment + "/refund", body);
  }
  std::string remote_path(const std::string& order = kOrder, const std::string& payment = kPayment) {
    return "/api/orders/" + order + "/payments/" + payment + "/refund";
  }
};

// Accepted: lower or upper case, with or without hyphens, wrapped in braces, or behind a urn:uuid:
// prefix in either case.
TEST(UuidText, AcceptedForms) {
  for (const char* ok : {"6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b", "6F1C2A9E-3B4D-4E5F-8A7B-1C2D3E4F5A6B",
                         "6f1c2a9e3b4d4e5f8a7b1c2d3e4f5a6b", "{6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b}",
                         "urn:uuid:6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b", "URN:UUID:6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b"})
    EXPECT_TRUE(is_uuid_text(ok)) << ok;
  // Rejected: too short, a non-hex digit, hyphens in the wrong places, an unclosed brace, and
  // trailing path text.
  for (const char* bad : {"abc", "", "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6", "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6g",
                          "6f1c2a9e3b4d-4e5f-8a7b-1c2d3e4f5a6b0", "{6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b",
                          "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b/../x"})
    EXPECT_FALSE(is_uuid_text(bad)) << bad;
}

// Every refusal here is decided locally: the fake remote has a reply ready, yet no request may
// reach it.
TEST_F(RefundApi, RefusalsComeBeforeAnyRemoteCall) {
  struct Case {
    std::string user;
    bool cookie;
    std::string order, payment;
    json body;
    int status;
    std::string error;
  };
  const json check = {{"action", "check"}};
  // Each case breaks a single requirement: valid ids, an object body whose action is exactly
  // "refund" or "check" (case matters), the owner signed in, and a stored cookie.
  const std::vector<Case> cases = {
      {"dono", true, "abc", kPayment, check, 400, "Pagamento inválido."},
      {"dono", true, kOrder, "abc", check, 400, "Pagamento inválido."},
      {"dono", true, kOrder, kPayment, {{"action", "Refund"}}, 400, "Ação de estorno inválida."},
      {"dono", true, kOrder, kPayment, json::object(), 400, "Ação de estorno inválida."},
      {"dono", true, kOrder, kPayment, json::array({"refund"}), 400, "Ação de estorno inválida."},
      {"", true, kOrder, kPayment, check, 403, "Só o dono da arena pode estornar Pix."},
      {"recepcao", true, kOrder, kPayment, check, 403, "Só o dono da arena pode estornar Pix."},
      {"dono", false, kOrder, kPayment, check, 401, "Entre novamente com internet para estornar pelo Mercado Pago."},
  };
  remote.on("POST", remote_path(), FakeReply::json(200, {{"status", "pending"}}));
  for (const auto& c : cases) {
    sign_in(c.user);
    // Passing nullopt clears any stored cookie, so only the last case runs without one.
    set_remote_staff_cookie(*sync, c.cookie ? std::optional<std::string>(kCookie) : std::nullopt);
    auto r = refund(c.body, c.order, c.payment);
    EXPECT_EQ(r.status, c.status) << c.user << " " << c.body.dump();
    EXPECT_EQ(r.body["error"], c.error) << c.user << " " << c.body.dump();
  }
  EXPECT_TRUE(remote.requests().empty());
}

// Remote statuses and JSON bodies come back unchanged, whatever their shape. Only a 200 whose
// status is "refunded" adds a sync cycle before the answer; a non-JSON body or a dropped
// connection becomes a local 502.
TEST_F(RefundApi, RemoteAnswersArePassedThrough) {
  sign_in("dono");
  store_cookie(kCookie);
  const std::vector<RelayCase> cases = {
      {FakeReply::json(200, {{"status", "refunded"}, {"amountCents", 500}}), 200,
       {{"status", "refunded"}, {"amountCents", 500}}, 1},
      {FakeReply::json(200, {{"status", "pending"}}), 200, {{"status", "pending"}}, 0},
      {FakeReply::json(409, {{"status", "refunded"}}), 409, {{"status", "refunded"}}, 0},
      {FakeReply::json(404, {{"error", "Pagamento não encontrado"}}), 404, {{"error", "Pagamento não encontrado"}}, 0},
      {FakeReply::json(200, json::array({"refunded"})), 200, json::array({"refunded"}), 0},
      {FakeReply::text(500, "<html>erro</html>"), 502, {{"error", "Resposta inválida ao consultar o estorno."}}, 0},
      {FakeReply::dropped(), 502,
       {{"error", "Sem resposta do servidor. Consulte o status antes de repetir a devolução."}}, 0},
  };
  expect_relayed("POST", remote_path(), cases, [&] { return refund({{"action", "refund"}}); });
  auto sent = remote.requests_to("POST", remote_path());
  ASSERT_FALSE(sent.empty());
  // The staff cookie goes out with the request, and the body is forwarded exactly as it was sent.
  EXPECT_EQ(sent[0].header("Cookie"), kCookie);
  EXPECT_EQ(sent[0].json(), (json{{"action", "refund"}}));
  // Relaying writes nothing to the sync outbox.
  EXPECT_EQ(outbox_rows(), 0);
}

// Upper-case ids pass the check and reach the remote path exactly as typed, without being lowered.
TEST_F(RefundApi, PathIdsAreForwardedAsTyped) {
  sign_in("dono");
  store_cookie(kCookie);
  const std::string upper = "6F1C2A9E-3B4D-4E5F-8A7B-1C2D3E4F5A6B";
  remote.on("POST", remote_path(upper), FakeReply::json(200, {{"status", "pending"}}));
  auto r = refund({{"action", "check"}}, upper);
  EXPECT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(remote.count("POST", remote_path(upper)), 1u);
}

TEST_F(RemoteRelayApi, NothingIsSentToAnAddressTheRuleRefuses) {
  sign_in("dono");
  // With remote_url set to this form of the fake's address, each relay answers 502 with its own
  // no-connection message.
  exec("INSERT OR REPLACE INTO sync_meta(key, value) VALUES ('remote_url', ?1)", {remote.disguised_base_url()});
  store_cookie(kCookie);
  const std::string refund_path = "/api/orders/" + kOrder + "/payments/" + kPayment + "/refund";
  // The replies are scripted so that any request that got through would succeed; only the empty
  // request log shows that none was sent.
  remote.on("POST", refund_path, FakeReply::json(200, {{"status", "refunded"}}));
  remote.on("GET", "/api/mercadopago/charges/ch-1", FakeReply::json(200, {{"charge", {{"paid", true}}}}));
  remote.on("DELETE", "/api/mercadopago/charges/ch-1", FakeReply::json(200, {{"ok", true}}));
  struct Case {
    std::string method, path;
    json body;
    std::string error;
  } cases[] = {
      {"POST", refund_path, {{"action", "refund"}},
       "Sem resposta do servidor. Consulte o status antes de repetir a devolução."},
      {"GET", "/api/mercadopago/charges/ch-1", nullptr, "Sem conexão com o servidor para consultar o Pix."},
      {"DELETE", "/api/mercadopago/charges/ch-1", nullptr, "Sem conexão com o servidor para cancelar o Pix."},
  };
  for (const auto& c : cases) {
    auto r = call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, 502) << c.method << " " << c.path;
    EXPECT_EQ(r.body["error"], c.error) << c.method << " " << c.path;
  }
  EXPECT_TRUE(remote.requests().empty()) << "the staff cookie never travels in clear to another host";
}

using RefundBesideSync = BesideSyncRoutes<RefundApi>;

// While the refund's remote call is held, a manual sync must finish at once instead of waiting
// behind it.
TEST_F(RefundBesideSync, ARefundWaitingOnTheRemoteHoldsNoSyncPermit) {
  using namespace std::chrono_literals;
  sign_in("dono");
  store_cookie(kCookie);
  remote.on("GET", "/api/health", FakeReply::json(200, {{"status", "ok"}}));
  remote.on("GET", "/api/sync", FakeReply::json(200, {{"arena", nullptr}}));
  // Delaying the reply by 2.5 s keeps the refund in flight while the manual sync runs.
  remote.on("POST", remote_path(), FakeReply::json(200, {{"status", "refunded"}}).after(2500ms));
  auto refunding = std::async(std::launch::async, [this] { return refund({{"action", "refund"}}); });
  // Waits up to 5 s for the refund to reach the remote, so the sync below is sure to overlap it.
  ASSERT_TRUE(remote.wait_for("POST", remote_path(), 1, 5000ms));
  // A manual sync asked while the refund waits for the remote runs at once.
  const std::size_t before = cycles();
  EXPECT_EQ(call("POST", "/api/desktop/sync").status, 200);
  EXPECT_EQ(cycles() - before, 1u);
  // The refund is still pending after the sync returns, which shows the sync did not queue behind
  // it.
  EXPECT_EQ(refunding.wait_for(0ms), std::future_status::timeout);
  // The refunded payment is still pulled in by a cycle before the answer.
  EXPECT_EQ(refunding.get().status, 200);
  // Two cycles in all: the manual one, and the one the "refunded" answer triggers before the route
  // replies.
  EXPECT_EQ(cycles() - before, 2u);
}

class MercadoPagoApi : public RemoteRelayApi {
 protected:
  // Each test starts with the arena linked to Mercado Pago, one comanda on table 1 and one without
  // a table, plus the table's QR token and the arena slug that table charges send.
  void SetUp() override {
    RemoteRelayApi::SetUp();
    exec("UPDATE arenas SET mp_connected = 1, mp_email = 'caixa@jatoba.test', mp_nickname = 'JATOBA'");
    table_order = demo_order;  // the demo comanda sits on table 1, which has a QR token
    standalone = add_order();
    token = text("SELECT qr_token FROM tables_map WHERE number = 1");
    slug = text("SELECT slug FROM arenas LIMIT 1");
  }
  ApiReply charge(const json& body) { return call("POST", "/api/mercadopago/charges", body); }
  std::vector<FakeRequest> charges_sent() { return remote.requests_to("POST", "/api/mercadopago/charges"); }

  std::string table_order, standalone, token, slug;
};

TEST_F(MercadoPagoApi, StatusOfTheArena) {
  auto r = call("GET", "/api/mercadopago/status");
  ASSERT_EQ(r.status, 200);
  // oauthReady is false in this fixture; the nickname and email are read from the arena row.
  EXPECT_EQ(r.body, (json{{"oauthReady", false}, {"connected", true}, {"mpNickname", "JATOBA"},
                          {"mpEmail", "caixa@jatoba.test"}}));
  exec("UPDATE arenas SET mp_connected = 0, mp_email = '', mp_nickname = ''");
  r = call("GET", "/api/mercadopago/status");
  // Empty strings in the arena row read back as null.
  EXPECT_EQ(r.body, (json{{"oauthReady", false}, {"connected", false}, {"mpNickname", nullptr}, {"mpEmail", nullptr}}));
}

// The offline mode check comes first: no sync cycle runs and no remote request is made.
TEST_F(MercadoPagoApi, OfflineModeRefusesWithoutAnyRemoteCall) {
  set_mode("offline");
  auto r = charge({{"orderId", table_order}, {"amountCents", 1000}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["error"], "Ative o modo conectado para gerar Pix automático pelo Mercado Pago.");
  EXPECT_TRUE(remote.requests().empty());
}

// Each refusal still runs exactly one sync cycle before answering, and none sends a charge.
TEST_F(MercadoPagoApi, LocalRefusalsFollowASyncCycle) {
  struct Case {
    std::string setup;
    json body;
    int status;
    std::string error;
  };
  const std::string invalid = "Dados inválidos para cobrança Mercado Pago.";
  // Amounts below 100 cents, a missing or empty orderId and a missing amount are all invalid. An
  // amount of "150" given as a string passes that check, so its case fails instead on the missing
  // cookie that a standalone comanda needs.
  const std::vector<Case> cases = {
      {"", {{"orderId", table_order}, {"amountCents", 99}}, 400, invalid},
      {"", {{"amountCents", 1000}}, 400, invalid},
      {"", {{"orderId", ""}, {"amountCents", 1000}}, 400, invalid},
      {"", {{"orderId", table_order}}, 400, invalid},
      {"", {{"orderId", standalone}, {"amountCents", "150"}}, 401,
       "Saia e entre novamente no aplicativo para ativar o Pix Mercado Pago em vendas avulsas."},
      {"UPDATE arenas SET mp_connected = 0", {{"orderId", table_order}, {"amountCents", 100}}, 400,
       "Conecte o Mercado Pago em Configurações para gerar Pix automático."},
      {"UPDATE cash_registers SET status = 'FECHADO'", {{"orderId", table_order}, {"amountCents", 100}}, 409,
       "O caixa está fechado. Abra o caixa antes de gerar cobranças no PDV."},
  };
  // Each setup stays in place for the cases after it.
  for (const auto& c : cases) {
    // Setups accumulate, so the last case runs with Mercado Pago disconnected as well. Its 409
    // shows the closed register is checked before the connection.
    if (!c.setup.empty()) exec(c.setup);
    const std::size_t before = cycles();
    auto r = charge(c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    EXPECT_EQ(r.body["error"], c.error) << c.body.dump();
    EXPECT_EQ(cycles() - before, 1u) << c.body.dump();
  }
  EXPECT_TRUE(charges_sent().empty());
}

// A comanda whose court line charges an hour already paid elsewhere takes
// no payment, a Pix charge included: nothing is asked of the remote.
TEST_F(MercadoPagoApi, AComandaChargingAnHourPaidElsewhereTakesNoCharge) {
  // Marks as paid the booking that the demo comanda's court line charges.
  exec("UPDATE bookings SET paid = 1 WHERE id IN (SELECT booking_id FROM order_items WHERE order_id = ?1)",
       {table_order});
  store_cookie(kCookie);
  auto r = charge({{"orderId", table_order}, {"amountCents", 1000}});
  // Refused even with a stored cookie, and before any charge is relayed.
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, (json{{"error", "Reserva já paga: cancele o item da quadra."}}));
  EXPECT_TRUE(charges_sent().empty());
}

// With a cookie stored, a standalone comanda's charge goes out as ORDER_PDV with that cookie. The
// string amount arrives as the number 150, and the method, which was not given, is sent as PIX.
TEST_F(MercadoPagoApi, StaffChargeWithTheSessionCookie) {
  store_cookie(kCookie);
  const json created = {{"charge", {{"id", "ch-1"}, {"qrCode", "000201..."}, {"paid", false}}}};
  remote.on("POST", "/api/mercadopago/charges", FakeReply::json(201, created));
  auto r = charge({{"orderId", standalone}, {"amountCents", "150"}, {"payerName", "Ana"}});
  EXPECT_EQ(r.status, 201) << r.text;
  EXPECT_EQ(r.body, created);
  auto sent = charges_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Cookie"), kCookie);
  EXPECT_EQ(sent[0].json(), (json{{"kind", "ORDER_PDV"}, {"orderId", standalone}, {"amountCents", 150},
                                  {"method", "PIX"}, {"payerName", "Ana"}}));
}

using ChargeBesideSync = BesideSyncRoutes<MercadoPagoApi>;

// Unlike the refund, the charge runs its own cycle before the remote call. The count is therefore
// 1 once the request is seen, and 2 after the manual sync.
TEST_F(ChargeBesideSync, AChargeWaitingOnTheRemoteHoldsNoSyncPermit) {
  using namespace std::chrono_literals;
  store_cookie(kCookie);
  remote.on("GET", "/api/health", FakeReply::json(200, {{"status", "ok"}}));
  remote.on("GET", "/api/sync", FakeReply::json(200, {{"arena", nullptr}}));
  const json created = {{"charge", {{"id", "ch-1"}, {"paid", false}}}};
  remote.on("POST", "/api/mercadopago/charges", FakeReply::json(201, created).after(2500ms));
  const std::size_t before = cycles();
  auto charging = std::async(std::launch::async, [&] { return charge({{"orderId", standalone}, {"amountCents", 150}}); });
  ASSERT_TRUE(remote.wait_for("POST", "/api/mercadopago/charges", 1, 5000ms));
  // The charge's own cycle ran before its remote call...
  EXPECT_EQ(cycles() - before, 1u);
  // ...and a manual sync asked while that call waits runs at once.
  EXPECT_EQ(call("POST", "/api/desktop/sync").status, 200);
  EXPECT_EQ(cycles() - before, 2u);
  // The charge is still waiting on its delayed reply when the manual sync has already returned.
  EXPECT_EQ(charging.wait_for(0ms), std::future_status::timeout);
  auto r = charging.get();
  EXPECT_EQ(r.status, 201) << r.text;
  EXPECT_EQ(r.body, created);
}

// A 401 or 403 on the cookie call is retried once as a table charge without the cookie, built from
// the arena slug and the table's QR token. The table charge's answer is what the route returns.
TEST_F(MercadoPagoApi, RefusedCookieFallsBackToTheTableCharge) {
  for (int refusal : {401, 403}) {
    // Clearing the log makes each refusal status count only its own two requests.
    remote.clear_log();
    store_cookie(kCookie);
    remote.script("POST", "/api/mercadopago/charges",
                  {FakeReply::json(refusal, {{"error", "sessão expirada"}}), FakeReply::json(201, {{"charge", "qr"}})});
    auto r = charge({{"orderId", table_order}, {"amountCents", 2500}, {"method", "PIX_ONLINE"}});
    EXPECT_EQ(r.status, 201) << r.text;
    EXPECT_EQ(r.body, (json{{"charge", "qr"}}));
    auto sent = charges_sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(sent[1].has_header("Cookie"));
    EXPECT_EQ(sent[1].json(), (json{{"kind", "ORDER_QR"}, {"slug", slug}, {"tableToken", token},
                                    {"amountCents", 2500}, {"method", "PIX_ONLINE"}, {"payerName", ""}}));
  }
}

TEST_F(MercadoPagoApi, TableChargeWithoutCookieAndItsFailures) {
  // Every charge request first runs its sync cycle.
  const std::vector<RelayCase> cases = {
      {FakeReply::json(401, {{"error", "token"}}), 401, {{"error", "token"}}, 1},
      {FakeReply::text(200, "ok"), 200, {{"error", "Resposta inválida do Mercado Pago."}}, 1},
      {FakeReply::dropped(), 502,
       {{"error", "Não foi possível conectar ao servidor do Mercado Pago. Confira a internet."}}, 1},
  };
  // Without a cookie, only the table request is sent, once per case. A 401 here is passed back
  // rather than retried, and a 200 with non-JSON text keeps its status but gets an error body.
  expect_relayed("POST", "/api/mercadopago/charges", cases,
                 [&] { return charge({{"orderId", table_order}, {"amountCents", 100}}); });
  auto sent = charges_sent();
  ASSERT_EQ(sent.size(), cases.size());
  for (const auto& request : sent) EXPECT_EQ(request.json()["kind"], "ORDER_QR");
}

// The charge lookup runs a sync cycle only for a 200 whose charge.paid is the boolean true; a
// string "true" or a 404 does not count. A 304 comes back with no body, a non-JSON 500 keeps its
// status with an error body, and a dropped connection becomes 502.
TEST_F(MercadoPagoApi, ChargeStateRunsACycleOnlyWhenPaid) {
  const std::vector<RelayCase> cases = {
      {FakeReply::json(200, {{"charge", {{"paid", true}}}}), 200, {{"charge", {{"paid", true}}}}, 1},
      {FakeReply::json(200, {{"charge", {{"paid", false}}}}), 200, {{"charge", {{"paid", false}}}}, 0},
      {FakeReply::text(304, ""), 304, nullptr, 0},
      {FakeReply::json(200, {{"charge", {{"paid", "true"}}}}), 200, {{"charge", {{"paid", "true"}}}}, 0},
      {FakeReply::json(404, {{"charge", {{"paid", true}}}}), 404, {{"charge", {{"paid", true}}}}, 0},
      {FakeReply::text(500, "oops"), 500, {{"error", "Falha ao consultar cobrança."}}, 0},
      {FakeReply::dropped(), 502, {{"error", "Sem conexão com o servidor para consultar o Pix."}}, 0},
  };
  expect_relayed("GET", "/api/mercadopago/charges/ch-9", cases,
                 [&] { return call("GET", "/api/mercadopago/charges/ch-9"); });
  // The id travels as one encoded path segment, without the cookie.
  store_cookie(kCookie);
  // The encoded id is forwarded still encoded, as one segment, and no cookie goes with it even
  // though one is stored.
  remote.on("GET", "/api/mercadopago/charges/a%20b%2Fc", FakeReply::json(200, json::object()));
  EXPECT_EQ(call("GET", "/api/mercadopago/charges/a%20b%2Fc").status, 200);
  auto sent = remote.requests_to("GET", "/api/mercadopago/charges/a%20b%2Fc");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].has_header("Cookie"));

  // Dot segments stay ids: they never reach a parent path of the remote service.
  remote.on("GET", "/api/mercadopago/", FakeReply::json(200, {{"wrong", "path"}}));
  // Encoded dot segments are forwarded as they are, and a literal dot is itself encoded as %2E, so
  // no id collapses into a parent path.
  for (const std::string id : {"%2E%2E", "%2E", "a.b"}) {
    remote.clear_log();
    call("GET", "/api/mercadopago/charges/" + id);
    auto requests = remote.requests();
    ASSERT_EQ(requests.size(), 1u) << id;
    EXPECT_EQ(requests[0].path, "/api/mercadopago/charges/" +
                                    std::string(id == "a.b" ? "a%2Eb" : id))
        << id;
  }
}

// Cancellation checks the id locally: more than 64 characters, an underscore or a dot gets 400,
// and a valid id with no cookie gets 401. None of these reaches the remote.
TEST_F(MercadoPagoApi, CancellingACharge) {
  struct Refusal {
    std::string id;
    bool cookie;
    int status;
    std::string error;
  };
  const std::vector<Refusal> refusals = {
      {std::string(65, 'a'), true, 400, "Cobrança inválida."},
      {"ch_1", true, 400, "Cobrança inválida."},
      {"ch.1", true, 400, "Cobrança inválida."},
      {"ch-1", false, 401, "Saia e entre novamente no aplicativo para cancelar o Pix pelo Mercado Pago."},
  };
  for (const auto& c : refusals) {
    set_remote_staff_cookie(*sync, c.cookie ? std::optional<std::string>(kCookie) : std::nullopt);
    auto r = call("DELETE", "/api/mercadopago/charges/" + c.id);
    EXPECT_EQ(r.status, c.status) << c.id;
    EXPECT_EQ(r.body["error"], c.error) << c.id;
  }
  EXPECT_TRUE(remote.requests().empty());

  store_cookie(kCookie);
  const std::string id = std::string(64, 'b');
  const std::string path = "/api/mercadopago/charges/" + id;
  // A 2xx answer runs a sync cycle before replying, even when its text is not JSON; a 409 or a
  // dropped connection runs none.
  const std::vector<RelayCase> cases = {
      {FakeReply::json(200, {{"ok", true}}), 200, {{"ok", true}}, 1},
      {FakeReply::text(204, ""), 204, nullptr, 1},  // no body can follow a 204
      {FakeReply::text(200, "cancelado"), 200, {{"error", "Resposta inválida do servidor ao cancelar o Pix."}}, 1},
      {FakeReply::json(409, {{"error", "já paga"}}), 409, {{"error", "já paga"}}, 0},
      {FakeReply::dropped(), 502, {{"error", "Sem conexão com o servidor para cancelar o Pix."}}, 0},
  };
  expect_relayed("DELETE", path, cases, [&] { return call("DELETE", path); });
  // Unlike the charge lookup, the cancel request carries the staff cookie.
  EXPECT_EQ(remote.requests_to("DELETE", path)[0].header("Cookie"), kCookie);
}

}  // namespace
}  // namespace kv::test
