// Clients that end their side of the connection after their request, or
// leave before their answer: a local read or write is still run and
// answered; a remote operation that may change money runs to its end and is
// pulled in by its sync cycle whatever its client does.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "pos_api_fixture.h"
#include "shell/http_test_client.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

// Adds three helpers to the shared point-of-sale fixture: raw requests whose connection the case
// ends itself, polling the store for a pulled payment, and a remote snapshot that carries one
// extra payment.
class LeavingClientApi : public PosApiFixture {
 protected:
  // A request on a raw connection, left to the case to end.
  std::unique_ptr<kvtest::RawConnection> send_raw(const std::string& method, const std::string& path,
                                                  const json& body = nullptr) {
    auto raw = std::make_unique<kvtest::RawConnection>(server->port());
    // The request carries no Connection header, so only the case ends the connection, by
    // half-closing, closing or resetting it.
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\n";
    // With a body, Content-Length marks where the body ends. A null body ends the headers with the
    // bare blank line instead.
    if (!body.is_null()) {
      const std::string text = body.dump();
      request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
    } else {
      request += "\r\n";
    }
    // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
    // returns a value. A failed send is recorded and the connection is still handed back.
    EXPECT_TRUE(raw->send(request));
    return raw;
  }

  // Polls until the store holds the payment, or ~5 s pass.
  bool payment_arrives(const std::string& id) {
    // 250 polls 20 ms apart give the roughly 5 s bound. The loop returns as soon as exactly one
    // row with the id exists.
    for (int i = 0; i < 250; ++i) {
      if (number("SELECT COUNT(*) FROM payments WHERE id = ?1", {id}) == 1) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // The remote's snapshot: the arena, and the demo comanda with a payment
  // that only the remote knows of.
  json snapshot_with_payment(const std::string& payment_id) {
    // The payment id comes from the caller, so each case can look for a payment that only its own
    // snapshot carried.
    json payment = {{"id", payment_id},        {"orderId", demo_order}, {"amountCents", -500},
                    {"method", "PIX"},         {"payerName", ""},       {"notes", ""},
                    {"createdAt", now_rfc3339()}, {"itemsPaid", json::array()}};
    // Customer name and opening time are read from the local demo row, so the remote comanda
    // differs from the local one only by the added payment.
    json order = {{"id", demo_order},
                  {"arenaId", arena},
                  {"code", 1},
                  {"customerName", text("SELECT customer_name FROM orders WHERE id = ?1", {demo_order})},
                  {"status", "ABERTA"},
                  {"openedAt", text("SELECT opened_at FROM orders WHERE id = ?1", {demo_order})},
                  {"updatedAt", now_rfc3339()},
                  {"payments", json::array({payment})}};
    // The arena name is also read from the store, so the snapshot names the same arena the point
    // of sale holds.
    return {{"arena", {{"id", arena}, {"name", text("SELECT name FROM arenas WHERE id = ?1", {arena})}}},
            {"orders", json::array({order})}};
  }
};

TEST_F(LeavingClientApi, AReadAndAWriteAreAnsweredToAClientThatEndsItsSideAfterItsRequest) {
  // The read, sent with the end of stream right behind it.
  auto reading = send_raw("GET", "/api/pdv");
  // Half-closes the sending side, so the server sees end of stream right after the request.
  ASSERT_TRUE(reading->shutdown_send());
  EXPECT_TRUE(reading->closed_by_peer()) << "the connection ends after the answer";
  // rfind with position 0 equal to 0 means the received text starts with the status line.
  EXPECT_EQ(reading->received().rfind("HTTP/1.1 200 OK", 0), 0u) << reading->received();
  EXPECT_NE(reading->received().find("\"unlinkedBookings\""), std::string::npos) << "the whole snapshot came";

  // The write, with the end of stream seen while it waits for the store.
  const int64_t before = number("SELECT COUNT(*) FROM payments WHERE order_id = ?1", {demo_order});
  // The two promises form a handshake: holding tells the case the store is taken, and release lets
  // the background thread give it back.
  std::promise<void> release;
  std::promise<void> holding;
  // A background thread takes the store and keeps it, so the POST's write has to wait for the
  // store.
  auto writer = std::async(std::launch::async, [&] {
    (void)db.with([&](sql::Connection&) -> Status {
      holding.set_value();
      release.get_future().wait();
      return {};
    });
  });
  // The POST is sent only after the store is held, so the end of stream surely arrives while the
  // write is still waiting.
  holding.get_future().wait();
  auto writing = send_raw("POST", "/api/orders/" + demo_order + "/payments",
                          {{"amountCents", 100}, {"method", "DINHEIRO"}});
  ASSERT_TRUE(writing->shutdown_send());
  // The 200 ms give the server time to notice the end of stream before the store is freed.
  std::this_thread::sleep_for(200ms);
  release.set_value();
  // get() waits for the background thread and rethrows anything it threw.
  writer.get();
  // Reads until the response body's payment member shows up, so the status-line check sees a
  // complete answer.
  EXPECT_TRUE(writing->read_until("\"payment\"")) << writing->received();
  EXPECT_EQ(writing->received().rfind("HTTP/1.1 201 Created", 0), 0u) << writing->received();
  EXPECT_TRUE(writing->closed_by_peer());
  EXPECT_EQ(number("SELECT COUNT(*) FROM payments WHERE order_id = ?1", {demo_order}), before + 1)
      << "the payment answered is the one recorded";
}

// Every operation is sent once with an orderly close and once with a reset. In each case the
// client leaves while the remote still owes its answer, and the payment only the remote knows must
// still reach the store.
TEST_F(LeavingClientApi, ARemoteOperationWhoseClientLeavesIsStillPulledIn) {
  // These ids appear only in the paths; no local row uses them.
  const std::string order = "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b";
  const std::string payment = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  const std::string refund_path = "/api/orders/" + order + "/payments/" + payment + "/refund";
  sign_in("dono");
  store_cookie("kivro_staff=s3cr3t");
  remote.on("GET", "/api/health", FakeReply::json(200, {{"status", "ok"}}));
  // Each remote answer is delayed by 400 ms, so the client is gone before the remote replies.
  remote.on("POST", refund_path, FakeReply::json(200, {{"status", "refunded"}}).after(400ms));
  remote.on("DELETE", "/api/mercadopago/charges/ch-1", FakeReply::json(200, {{"ok", true}}).after(400ms));
  remote.on("GET", "/api/mercadopago/charges/ch-1", FakeReply::json(200, {{"charge", {{"paid", true}}}}).after(400ms));
  struct Case {
    std::string method, path;
    json body;
  };
  const Case operations[] = {
      {"POST", refund_path, {{"action", "refund"}}},
      {"DELETE", "/api/mercadopago/charges/ch-1", nullptr},
      {"GET", "/api/mercadopago/charges/ch-1", nullptr},
  };
  // n numbers the six cases, giving the payments remoto-1 through remoto-6. This way no case can
  // pass on an earlier case's payment.
  int n = 0;
  for (const bool reset : {false, true}) {
    for (const auto& op : operations) {
      SCOPED_TRACE(op.method + " " + op.path + (reset ? ", reset" : ", closed"));
      const std::string remote_payment = "remoto-" + std::to_string(++n);
      // The sync reply is set again for each case, so the next pull brings this case's payment.
      remote.on("GET", "/api/sync", FakeReply::json(200, snapshot_with_payment(remote_payment)));
      // The count before sending lets the wait below look for exactly this case's call.
      const std::size_t asked = remote.count(op.method, op.path);
      auto raw = send_raw(op.method, op.path, op.body);
      // The client leaves only once the remote has received the call, so the operation is surely
      // in flight.
      ASSERT_TRUE(remote.wait_for(op.method, op.path, asked + 1, 5000ms));
      if (reset) {
        raw->reset();
      } else {
        raw->close();
      }
      EXPECT_TRUE(payment_arrives(remote_payment)) << "the remote's state never reached the comanda";
    }
  }
}

// Six charge checks finish about 100 ms after they start, while each sync pull takes 500 ms. A
// cycle per check, run one after another, would make 6 cycles and about 3 s.
TEST_F(LeavingClientApi, RemoteOperationsEndingTogetherShareTheCycleThatFollowsThem) {
  remote.on("GET", "/api/health", FakeReply::json(200, {{"status", "ok"}}));
  remote.on("GET", "/api/sync", FakeReply::json(200, snapshot_with_payment("remoto")).after(500ms));
  remote.on("GET", "/api/mercadopago/charges/ch-1", FakeReply::json(200, {{"charge", {{"paid", true}}}}).after(100ms));
  // The count before the checks, so the bounds below count only the cycles the checks caused.
  const std::size_t before = cycles();
  std::vector<std::future<ApiReply>> checks;
  for (int i = 0; i < 6; ++i)
    checks.push_back(std::async(std::launch::async, [this] { return call("GET", "/api/mercadopago/charges/ch-1"); }));
  for (auto& check : checks) EXPECT_EQ(check.get().status, 200);
  EXPECT_EQ(number("SELECT COUNT(*) FROM payments WHERE id = 'remoto'"), 1);
  EXPECT_GE(cycles() - before, 1u);
  // Between 1 and 3 cycles allows a little spread in timing, but not one cycle per check.
  EXPECT_LE(cycles() - before, 3u) << "every check ran a cycle of its own, one after another";
}

}  // namespace
}  // namespace kv::test
