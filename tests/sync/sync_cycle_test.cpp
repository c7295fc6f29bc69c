/*
 * Runs run_sync_cycle against a fake remote service and a bare local store from SyncFixture, and
 * checks what each cycle sends, applies and reports. A cycle makes a health check, then pushes the
 * outbox to /api/sync/push, then pulls /api/sync. Tests set replies with remote.on before each
 * call. They then read back the recorded requests, the outbox and table rows, the status held in
 * state, the log entries and the realtime events. Fixture state carries over between cycles in one
 * test, so later cycles depend on the retries, codes and announced alerts left by earlier ones.
 */
#include "sync/sync_cycle.h"

#include <gtest/gtest.h>

#include "support/proxy_environment.h"
#include "sync/sync_status.h"
#include "sync_fixture.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::tuple<std::string, std::string, std::string>>;

// Adds snapshot and error helpers to the shared fixture; SetUp gives each test its own store, hub
// and fake remote.
class SyncCycle : public SyncFixture {
 protected:
  // Builds a pull reply with arena A1 and copies each top-level member of extra over it. For
  // example, snapshot({{"products", ...}}) yields an object with arena and products, and an arena
  // key in extra replaces the default one.
  json snapshot(json extra = json::object()) {
    json s{{"arena", arena_json("A1")}};
    for (auto& [k, v] : extra.items()) s[k] = v;
    return s;
  }
  // Sets the reply for GET /api/sync; tests call it again when later pulls must see different
  // data.
  void serve_snapshot(const json& s) { remote.on("GET", "/api/sync", FakeReply::json(200, s)); }
  // Turns a Status into a comparable string, the literal <ok> on success, so a failed EXPECT_EQ
  // prints the actual error message.
  std::string error_of(const Status& s) { return s.ok() ? std::string("<ok>") : s.error().message; }
};

// The remote service on this machine is reached at its own socket whatever
// proxy the environment names: health, push and pull never reach the proxy.
TEST_F(SyncCycle, AProxyInTheEnvironmentNeverSeesARemoteOnThisMachine) {
  FakeRemote proxy;  // records whatever reaches it
  // Kept alive for the whole test so the environment names the second fake as proxy while the
  // cycle runs.
  const ProxyEnvironment environment(proxy.base_url());
  const std::string op = store.enqueue("order", "o1", "create", {{"id", "o1"}});
  // The push reply lists the queued op as applied, so the cycle can succeed.
  remote.on("POST", "/api/sync/push", FakeReply::json(200, {{"appliedIds", json::array({op})}}));
  serve_snapshot(snapshot());
  auto r = run_sync_cycle(*state);
  EXPECT_TRUE(r.ok()) << error_of(r);
  // Each of the three calls must reach the fake exactly once; a request diverted through the proxy
  // would show up here as a missing count and below as a failure.
  for (const auto& [method, path] : {std::pair{"GET", "/api/health"}, {"POST", "/api/sync/push"}, {"GET", "/api/sync"}})
    EXPECT_EQ(remote.count(method, path), 1u) << method << " " << path;
  for (const auto& req : proxy.requests()) ADD_FAILURE() << "the proxy received " << req.method << " " << req.target;
  // Stopped here because TearDown only stops the fixture's own fake.
  proxy.stop();
}

// Offline mode is read from sync meta. The cycle must return ok without a single request, not even
// health, and publish only the sync/offline event.
TEST_F(SyncCycle, OfflineModeTouchesNoNetwork) {
  ASSERT_TRUE(upsert_sync_meta(db, meta_key::kMode, "offline").ok());
  EXPECT_TRUE(run_sync_cycle(*state).ok());
  EXPECT_TRUE(remote.requests().empty());
  EXPECT_EQ(state->status.status, "offline");
  EXPECT_TRUE(logs().empty());
  EXPECT_EQ(take_events(), (Events{{"sync", "offline", ""}}));
}

// Only the health reply is broken in each case. The queued op makes a skipped push visible as a
// zero push count.
TEST_F(SyncCycle, UnreachableServiceMeansOfflineWithoutPushOrPull) {
  struct Case {
    const char* name;
    FakeReply health;
  };
  // The timeout case sends a healthy 200 that arrives too late, and it must count the same as a
  // 503 or a dropped connection.
  const Case cases[] = {
      {"503", FakeReply::text(503, "fora")},
      {"timeout", FakeReply::text(200, "tarde").after(1500ms)},  // health limit is 1 s here
      {"dropped", FakeReply::dropped()},
  };
  store.enqueue("order", "o1", "create", {{"id", "o1"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the recorded requests so the zero counts below refer to this case alone.
    remote.clear_log();
    remote.on("GET", "/api/health", c.health);
    auto r = run_sync_cycle(*state);
    EXPECT_EQ(error_of(r), "Servidor remoto inacessível (operando 100% no banco local).");
    EXPECT_EQ(state->status.status, "offline");
    // Unreachable is returned as an error but not stored as last_error, and the status is offline
    // rather than error.
    EXPECT_FALSE(state->status.last_error.has_value());
    EXPECT_TRUE(logs().empty());
    EXPECT_EQ(remote.count("POST", "/api/sync/push"), 0u);
    EXPECT_EQ(remote.count("GET", "/api/sync"), 0u);
  }
  remote.stop();  // refused connection
  // A refused connection is a fourth way of being unreachable; it is compared with the named
  // constant.
  EXPECT_EQ(error_of(run_sync_cycle(*state)), kRemoteUnreachableText);
}

// With nothing queued the cycle skips the push entirely but still pulls, applies the product and
// goes online.
TEST_F(SyncCycle, SuccessfulCycleWithEmptyOutboxSendsNoPush) {
  serve_snapshot(snapshot({{"products", {product_json("p1", "A1")}}}));
  ASSERT_TRUE(run_sync_cycle(*state).ok());
  EXPECT_EQ(remote.count("POST", "/api/sync/push"), 0u);
  EXPECT_EQ(store.rows("products"), 1);
  EXPECT_EQ(state->status.status, "online");
  ASSERT_TRUE(state->status.last_sync_at.has_value());
  // The sync time is both held in memory and persisted in sync meta, and the two must agree.
  EXPECT_EQ(sync_meta_value(db, meta_key::kLastSyncAt), state->status.last_sync_at);
  EXPECT_TRUE(logs().empty()) << "no ok entry without applied operations";
  // The calls carry no cookie, authorisation or user agent of their own.
  for (const auto& r : remote.requests()) {
    EXPECT_FALSE(r.has_header("Cookie"));
    EXPECT_FALSE(r.has_header("Authorization"));
    EXPECT_FALSE(r.has_header("User-Agent"));
  }
  // The events of a successful pull are syncing, then synced on each data channel in this fixed
  // order, then online.
  EXPECT_EQ(take_events(), (Events{{"sync", "syncing", ""},
                                   {"orders", "synced", ""},
                                   {"kitchen", "synced", ""},
                                   {"bookings", "synced", ""},
                                   {"stock", "synced", ""},
                                   {"cashier", "synced", ""},
                                   {"settings", "synced", ""},
                                   {"staff", "synced", ""},
                                   {"alerts", "synced", ""},
                                   {"sync", "online", ""}}));
}

TEST_F(SyncCycle, PushRequestCarriesClientIdAndOpsInOutboxOrder) {
  auto op1 = store.enqueue("order", "o1", "create", {{"id", "o1"}, {"code", 3}});
  auto op2 = store.enqueue("payment", "pay1", "create", {{"orderId", "o1"}});
  // Corrupts op2's stored payload in SQL to drive the fallback for an unreadable payload.
  store.exec("UPDATE sync_outbox SET payload_json = 'not json' WHERE op_id = ?1", {op2});
  remote.on("POST", "/api/sync/push", FakeReply::json(200, {{"appliedIds", {op1, op2}}}));
  serve_snapshot(snapshot());
  ASSERT_TRUE(run_sync_cycle(*state).ok());

  auto pushes = remote.requests_to("POST", "/api/sync/push");
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].header("Content-Type"), "application/json");
  json body = pushes[0].json();
  // clientId is the value stored in sync meta, which the fixture's meta defaults provide.
  EXPECT_EQ(body["clientId"], sync_meta_value(db, meta_key::kClientId).value());
  ASSERT_EQ(body["ops"].size(), 2u);
  EXPECT_EQ(body["ops"][0]["opId"], op1);
  EXPECT_EQ(body["ops"][0]["payload"], (json{{"id", "o1"}, {"code", 3}}));
  EXPECT_EQ(body["ops"][1]["payload"], json::object()) << "an unreadable payload is sent as {}";
  // Members in byte order, no entity_id, retries or last_error.
  EXPECT_EQ(pushes[0].body.find(R"({"clientId":)"), 0u);
  EXPECT_NE(pushes[0].body.find(R"({"action":"create","createdAt":)"), std::string::npos);
  // Both ids were applied, so the outbox is empty afterwards.
  EXPECT_EQ(store.rows("sync_outbox"), 0);
  ASSERT_FALSE(logs().empty());
  EXPECT_EQ(logs()[0].level, "ok");
  // The ok entry carries the number of applied ids, here 2, in the plural wording.
  EXPECT_EQ(logs()[0].message, "2 alterações enviadas com sucesso");
}

TEST_F(SyncCycle, PushFailureStillPullsAndReportsError) {
  store.enqueue("order", "o1", "create", {{"id", "o1"}});
  remote.on("POST", "/api/sync/push", FakeReply::text(500, "quebrou"));
  serve_snapshot(snapshot({{"products", {product_json("p1", "A1")}}}));

  auto r = run_sync_cycle(*state);
  // The message combines the status code, the reason phrase and the raw reply body.
  const std::string expected = "Servidor retornou 500 Internal Server Error: quebrou";
  EXPECT_EQ(error_of(r), expected);
  EXPECT_EQ(store.rows("products"), 1) << "the snapshot is applied even though the push failed";
  // The failed op stays queued for the next cycle.
  EXPECT_EQ(store.rows("sync_outbox"), 1);
  EXPECT_EQ(state->status.status, "error");
  EXPECT_EQ(state->status.last_error, expected);
  // A cycle that ends in error leaves last_sync_at unset, even though the pull succeeded.
  EXPECT_FALSE(state->status.last_sync_at.has_value());
  auto entries = logs();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, "warn");
  // Push errors are logged at warn and the cycle goes on to pull; compare pull errors, which are
  // logged at error.
  EXPECT_EQ(entries[0].message, "Erro no envio (seguindo com recebimento): " + expected);
  auto events = take_events();
  // The pull still publishes orders/synced, while the final sync event is error.
  EXPECT_NE(std::find(events.begin(), events.end(), std::make_tuple(std::string("orders"), std::string("synced"),
                                                                    std::string(""))),
            events.end());
  EXPECT_EQ(events.back(), std::make_tuple(std::string("sync"), std::string("error"), std::string("")));
}

TEST_F(SyncCycle, PushErrorEmbedsAtMostTwoKiBOfTheRemoteBody) {
  store.enqueue("order", "o1", "create", json::object());
  std::string body(5000, 'x');
  // Bytes 2047 and 2048 become the two bytes of é, so a cut at 2048 would split it. The expected
  // excerpt keeps 2047 x's, drops the whole character and appends an ellipsis.
  body.replace(2047, 2, "é");  // a two-byte character across the limit
  remote.on("POST", "/api/sync/push", FakeReply::text(502, body));
  serve_snapshot(snapshot());
  auto r = run_sync_cycle(*state);
  const std::string prefix = "Servidor retornou 502 Bad Gateway: ";
  ASSERT_EQ(error_of(r).rfind(prefix, 0), 0u);
  std::string excerpt = error_of(r).substr(prefix.size());
  // The limit is 2048 bytes of body plus the bytes of the ellipsis.
  EXPECT_LE(excerpt.size(), 2048u + std::string("…").size());
  EXPECT_EQ(excerpt, std::string(2047, 'x') + "…");
}

// Three push failures in a row; the single op stays queued because none of these replies applies
// it.
TEST_F(SyncCycle, NetworkAndReplyFailuresOfThePush) {
  store.enqueue("order", "o1", "create", json::object());
  serve_snapshot(snapshot());
  remote.on("POST", "/api/sync/push", FakeReply::dropped());
  // A dropped connection maps to the network failure prefix, and a 200 with a non-JSON body maps
  // to the invalid reply prefix.
  EXPECT_EQ(error_of(run_sync_cycle(*state)).rfind("Falha de rede no push: ", 0), 0u);
  remote.on("POST", "/api/sync/push", FakeReply::text(200, "<html>"));
  EXPECT_EQ(error_of(run_sync_cycle(*state)).rfind("Resposta inválida do servidor: ", 0), 0u);
  // JSON that is not an object applies nothing and counts as a pushed batch.
  remote.on("POST", "/api/sync/push", FakeReply::json(200, json::array()));
  EXPECT_TRUE(run_sync_cycle(*state).ok());
  // The ok result comes with nothing applied, so the op is still queued.
  EXPECT_EQ(store.rows("sync_outbox"), 1);
}

TEST_F(SyncCycle, MalformedAppliedIdsAndOrderCodesAreSkipped) {
  // The first cycle pulls orders with codes 1, 2 and 3, so later code changes can be seen.
  json s = snapshot({{"orders", {order_json("o1", "A1", 1), order_json("o2", "A1", 2), order_json("o3", "A1", 3)}}});
  serve_snapshot(s);
  ASSERT_TRUE(run_sync_cycle(*state).ok());
  auto op1 = store.enqueue("order", "o1", "update", {{"id", "o1"}});
  auto op2 = store.enqueue("order", "o2", "update", {{"id", "o2"}});
  store.enqueue("order", "o3", "update", {{"id", "o3"}});
  // Only op1 is a string id, so 42 and null are ignored. Only o1's code is an integer, so the
  // string "102" and 103.5 are ignored and o2, o3 keep 2 and 3.
  remote.on("POST", "/api/sync/push",
            FakeReply::json(200, {{"appliedIds", {op1, 42, nullptr}},
                                  {"orderCodes", {{"o1", 101}, {"o2", "102"}, {"o3", 103.5}}}}));
  serve_snapshot(snapshot());  // no "orders": the pull leaves the codes alone
  ASSERT_TRUE(run_sync_cycle(*state).ok());
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM sync_outbox WHERE op_id = ?1", {op1}), 0);
  EXPECT_EQ(store.count("SELECT COUNT(*) FROM sync_outbox WHERE op_id = ?1", {op2}), 1);
  EXPECT_EQ(store.count("SELECT code FROM orders WHERE id = 'o1'"), 101);
  EXPECT_EQ(store.count("SELECT code FROM orders WHERE id = 'o2'"), 2);
  EXPECT_EQ(store.count("SELECT code FROM orders WHERE id = 'o3'"), 3);
  // One valid applied id gives a count of 1 and the singular wording.
  EXPECT_EQ(logs()[0].message, "1 alteração enviada com sucesso");
}

TEST_F(SyncCycle, RejectionsAreCountedAndParkedAfterFive) {
  auto bad = store.enqueue("product", "p1", "upsert", {{"id", "p1"}});
  auto good = store.enqueue("product", "p2", "upsert", {{"id", "p2"}});
  serve_snapshot(snapshot());
  // Only the first entry names a queued op; the bare string and the numeric opId are skipped. No
  // error text is given, so last_error gets a fixed message.
  remote.on("POST", "/api/sync/push",
            FakeReply::json(200, {{"rejectedOps", {{{"opId", bad}}, "lixo", {{"opId", 7}}}}}));

  // Each cycle adds one retry, so after cycle i retries equals i, and bad still leads the batch
  // each time.
  for (int i = 1; i <= 5; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(run_sync_cycle(*state).ok());
    EXPECT_EQ(store.count("SELECT retries FROM sync_outbox WHERE op_id = ?1", {bad}), i);
    EXPECT_EQ(store.text("SELECT last_error FROM sync_outbox WHERE op_id = ?1", {bad}), "Erro ao aplicar");
    auto pushed = remote.requests_to("POST", "/api/sync/push").back().json();
    ASSERT_EQ(pushed["ops"].size(), 2u);
    EXPECT_EQ(pushed["ops"][0]["opId"], bad) << "a rejected op keeps its place";
  }
  auto warns = [&] {
    int n = 0;
    for (const auto& e : logs())
      if (e.level == "warn") ++n;
    return n;
  };
  // Exactly one warning is logged across the five cycles, and it names the entity id p1.
  EXPECT_EQ(warns(), 1);
  EXPECT_NE(logs()[0].message.find("p1"), std::string::npos);

  // Parked: left out of the batch, still counted as pending.
  remote.on("POST", "/api/sync/push", FakeReply::json(200, {{"appliedIds", {good}}}));
  // After five rejections bad is left out of the batch, so only good is pushed, and it is applied.
  ASSERT_TRUE(run_sync_cycle(*state).ok());
  auto pushed = remote.requests_to("POST", "/api/sync/push").back().json();
  ASSERT_EQ(pushed["ops"].size(), 1u);
  EXPECT_EQ(pushed["ops"][0]["opId"], good);
  // pendingCount still includes the parked op.
  EXPECT_EQ(build_sync_status(*state)["pendingCount"], 1);
  // Nothing left to send: no further push, and the warning is not repeated.
  const auto pushes = remote.count("POST", "/api/sync/push");
  // Only the parked op remains, so this cycle sends no push and logs no new warning.
  ASSERT_TRUE(run_sync_cycle(*state).ok());
  EXPECT_EQ(remote.count("POST", "/api/sync/push"), pushes);
  EXPECT_EQ(warns(), 1);
}

TEST_F(SyncCycle, AppliedAndRejectedOpIsDeleted) {
  auto op = store.enqueue("product", "p1", "upsert", json::object());
  serve_snapshot(snapshot());
  remote.on("POST", "/api/sync/push",
            FakeReply::json(200, {{"appliedIds", {op}}, {"rejectedOps", {{{"opId", op}, {"error", "dup"}}}}}));
  // An id that is both applied and rejected is deleted; being applied takes precedence.
  ASSERT_TRUE(run_sync_cycle(*state).ok());
  EXPECT_EQ(store.rows("sync_outbox"), 0);
}

TEST_F(SyncCycle, PullFailures) {
  struct Case {
    FakeReply reply;
    std::string prefix;
  };
  // A 404 names the path, while invalid JSON and a dropped connection each have a prefix of their
  // own.
  const Case cases[] = {
      {FakeReply::text(404, "nada"), "Servidor retornou 404 Not Found em /api/sync"},
      {FakeReply::text(200, "{quebrado"), "JSON inválido em /api/sync: "},
      {FakeReply::dropped(), "Falha ao baixar dados: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    remote.on("GET", "/api/sync", c.reply);
    auto r = run_sync_cycle(*state);
    // rfind at position 0 tests for a prefix.
    ASSERT_EQ(error_of(r).rfind(c.prefix, 0), 0u) << error_of(r);
    EXPECT_EQ(state->status.status, "error");
    EXPECT_EQ(state->status.last_error, error_of(r));
    EXPECT_EQ(logs()[0].level, "error");
    // The same message is returned, stored as last_error and logged at level error with a leading
    // phrase.
    EXPECT_EQ(logs()[0].message, "Erro ao atualizar dados: " + error_of(r));
  }
}

TEST_F(SyncCycle, NewPendingAlertsAreAnnouncedOncePerProcess) {
  // Inserting known locally before the pull makes it count as already seen, so it raises no
  // notification.
  store.exec("INSERT INTO table_alerts(id, arena_id, table_label, kind, title, detail, status, created_at) "
             "VALUES ('known', 'A1', 'Mesa 1', 'CHAMADO_GARCOM', 'Chamado', '', 'PENDENTE', 'x')");
  json alerts = {alert_json("known", "A1", "CHAMADO_GARCOM", "Chamado", "Mesa 1"),
                 alert_json("w1", "A1", "CHAMADO_GARCOM", "", "Mesa 7"),
                 alert_json("r1", "A1", "NOVA_RESERVA", "Reserva nova", ""),
                 alert_json("q1", "A1", "PEDIDO", "Pedido pelo QR", "")};
  serve_snapshot(snapshot({{"tableAlerts", alerts}}));
  ASSERT_TRUE(run_sync_cycle(*state).ok());
  // w1 has an empty title, so it gets a fixed heading; the other two use their own titles. All
  // three share one body.
  EXPECT_EQ(notes(), (std::vector<std::pair<std::string, std::string>>{
                         {"Novo aviso no Kivrotan", "Clique no ícone do Kivrotan na bandeja para atender."},
                         {"Reserva nova", "Clique no ícone do Kivrotan na bandeja para atender."},
                         {"Pedido pelo QR", "Clique no ícone do Kivrotan na bandeja para atender."}}));
  auto events = take_events();
  Events alert_events;
  for (const auto& e : events)
    if (std::get<0>(e) == "alerts") alert_events.push_back(e);
  // Each announced alert also publishes an event named after its kind and carrying the alert id:
  // CHAMADO_GARCOM gives waiter_call, NOVA_RESERVA gives new_booking and PEDIDO gives qr_order.
  EXPECT_EQ(alert_events, (Events{{"alerts", "waiter_call", "w1"}, {"alerts", "new_booking", "r1"},
                                  {"alerts", "qr_order", "q1"}}));

  // The same alert pulled again (even after the local row is gone) raises nothing.
  store.exec("DELETE FROM table_alerts WHERE id = 'w1'");
  ASSERT_TRUE(run_sync_cycle(*state).ok());
  // Still three notifications: w1 is remembered for the process even after its row is deleted.
  EXPECT_EQ(notes().size(), 3u);
  events = take_events();
  EXPECT_NE(std::find(events.begin(), events.end(),
                      std::make_tuple(std::string("alerts"), std::string("synced"), std::string(""))),
            events.end());
}

TEST_F(SyncCycle, AnAddressRefusedByTheRuleIsNeverCalled) {
  // A stored address from before the rule: plain http to another host. The
  // queued change carries a password hash, which must never travel in clear.
  const std::string refused =
      "Endereço do servidor remoto recusado: use https (http só para este computador). "
      "Operando 100% no banco local.";
  store.enqueue("staffUser", "u1", "upsert", {{"id", "u1"}, {"passwordHash", "sal:hash"}});
  serve_snapshot(snapshot());
  // Stores an address the rule refuses while the fake keeps serving, so any call that slipped
  // through would be recorded.
  ASSERT_TRUE(upsert_sync_meta(db, meta_key::kRemoteUrl, remote.disguised_base_url()).ok());
  EXPECT_EQ(build_sync_status(*state)["lastError"], refused) << "told before any cycle";
  EXPECT_EQ(error_of(run_sync_cycle(*state)), refused);
  // No request is sent, not even health, and the queued op stays put.
  EXPECT_TRUE(remote.requests().empty());
  EXPECT_EQ(store.rows("sync_outbox"), 1);
  auto status = build_sync_status(*state);
  EXPECT_EQ(status["status"], "offline");
  EXPECT_EQ(status["lastError"], refused) << "the status says why nothing is sent";

  // Back on an accepted address the cycle runs and the reason is gone.
  ASSERT_TRUE(upsert_sync_meta(db, meta_key::kRemoteUrl, remote.base_url()).ok());
  // An empty object applies nothing, yet the cycle succeeds; the push count shows the cycle ran.
  remote.on("POST", "/api/sync/push", FakeReply::json(200, json::object()));
  EXPECT_TRUE(run_sync_cycle(*state).ok());
  EXPECT_EQ(remote.count("POST", "/api/sync/push"), 1u);
  // lastError is null again once the address is accepted.
  EXPECT_EQ(build_sync_status(*state)["lastError"], nullptr);
}

TEST_F(SyncCycle, CyclesNeverOverlap) {
  serve_snapshot(snapshot());
  // Delaying health by 300 ms keeps the first cycle busy while the other thread tries to start
  // one.
  remote.on("GET", "/api/health", FakeReply::json(200, json::object()).after(300ms));
  // Both cycles run in full: two health checks and two pulls are recorded, and their timestamps
  // are compared below.
  std::thread other([&] { (void)run_sync_cycle(*state); });
  ASSERT_TRUE(run_sync_cycle(*state).ok());
  other.join();
  auto health = remote.requests_to("GET", "/api/health");
  auto pulls = remote.requests_to("GET", "/api/sync");
  ASSERT_EQ(health.size(), 2u);
  ASSERT_EQ(pulls.size(), 2u);
  // The second cycle's health check comes after the first cycle's pull.
  EXPECT_GE(health[1].at, pulls[0].at);
}

}  // namespace
}  // namespace kv::test

namespace kv::test {
namespace {

class SyncCycleLocks : public SyncFixture {};

TEST_F(SyncCycleLocks, StoreIsFreeWhileTheCycleWaitsOnTheNetwork) {
  using namespace std::chrono_literals;
  store.enqueue("order", "o1", "create", json::object());
  // Both replies are held for 800 ms so the store can be probed while each request is in flight.
  remote.on("POST", "/api/sync/push", FakeReply::json(200, json::object()).after(800ms));
  remote.on("GET", "/api/sync", FakeReply::json(200, {{"arena", arena_json("A1")}}).after(800ms));
  std::thread cycle([&] { (void)run_sync_cycle(*state); });
  for (const char* path : {"/api/sync/push", "/api/sync"}) {
    const std::string method = std::string(path) == "/api/sync" ? "GET" : "POST";
    // Waits up to 5 s for the fake to receive the request, then times a store query. Taking 500 ms
    // or more means the cycle held the store across the network wait.
    ASSERT_TRUE(remote.wait_for(method, path, 1, 5s)) << path;
    const auto start = std::chrono::steady_clock::now();
    // The row count only serves to touch the store; the timing is what is checked.
    EXPECT_GE(store.rows("sync_outbox"), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms) << "store lock held during " << path;
    // The status can be read meanwhile too.
    EXPECT_EQ(build_sync_status(*state)["status"], "syncing");
  }
  cycle.join();
  // Once both delayed replies arrive the cycle finishes online.
  EXPECT_EQ(state->status.status, "online");
}

}  // namespace
}  // namespace kv::test
