// A route's admission: the frame asks it before the handler runs, waits for
// the turn and the "not before" moment without holding a thread, and tells
// the ticket how the request ended.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/http_test_client.h"
#include "shell/server/local_server.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class AdmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = sql::Connection::open(":memory:");
    ASSERT_TRUE(conn.ok());
    state.db = LocalDb(std::move(conn).value(), ":memory:", "");

    RouteTable table;
    table.get("/api/test/free", [](const ApiState&, const HttpRequest&) { return HttpResponse::json(200, nlohmann::json("livre")); });
    // Paced by the test: the admission's `granted` is parked until the test grants it.
    table.add(Route{.method = "POST",
                    .pattern = "/api/test/paced",
                    .extraction = json_body(),
                    .handler = [this](const ApiState&, const HttpRequest& r) {
                      ++handled;
                      return HttpResponse::json(r.body.value("status", 200), r.body);
                    },
                    .admission = [this](const HttpRequest& r, AdmissionGranted granted) {
                      std::lock_guard lock(m);
                      asked_with = r.body;
                      parked = std::move(granted);
                      asked.notify_all();
                    }});
    auto bound = LocalServer::bind(0);
    ASSERT_TRUE(bound.ok()) << bound.error().message;
    server = std::move(bound).value();
    server->start(std::move(table), state);
  }
  void TearDown() override {
    if (server) server->stop();
  }
  std::string url(const std::string& path) const { return server->local_url() + path; }

  std::future<kvtest::Reply> paced_request(const nlohmann::json& body) {
    return std::async(std::launch::async, [this, body] {
      kvtest::RequestOptions opts;
      opts.body = body.dump();
      opts.headers = {"Content-Type: application/json"};
      return kvtest::request("POST", url("/api/test/paced"), opts);
    });
  }
  // Waits until the admission was asked, and takes its callback.
  AdmissionGranted take_parked() {
    std::unique_lock lock(m);
    EXPECT_TRUE(asked.wait_for(lock, 5s, [&] { return static_cast<bool>(parked); }));
    AdmissionGranted out = std::move(parked);
    parked = nullptr;
    return out;
  }
  // A ticket whose outcome lands in `outcomes`.
  AdmissionTicket ticket(Clock::time_point not_before = {}) {
    return AdmissionTicket{not_before, [this](const HttpResponse* answer) {
                             std::lock_guard lock(m);
                             outcomes.push_back(answer ? std::optional<int>(answer->status) : std::nullopt);
                           }};
  }
  std::vector<std::optional<int>> outcomes_so_far() {
    std::lock_guard lock(m);
    return outcomes;
  }

  ApiState state;
  std::unique_ptr<LocalServer> server;
  std::mutex m;
  std::condition_variable asked;
  AdmissionGranted parked;
  nlohmann::json asked_with;
  std::vector<std::optional<int>> outcomes;
  std::atomic<int> handled{0};
};

TEST_F(AdmissionTest, TheHandlerWaitsForItsTurnAndItsMomentAndReportsItsAnswer) {
  auto reply = paced_request({{"status", 401}, {"who", "ana"}});
  AdmissionGranted granted = take_parked();
  EXPECT_EQ(asked_with["who"], "ana") << "the admission sees the extracted body";

  // While it waits for its turn nothing is held: other routes answer.
  EXPECT_EQ(kvtest::request("GET", url("/api/test/free")).status, 200);
  EXPECT_EQ(reply.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(handled.load(), 0);

  // Granted from another thread, not before 400 ms from now.
  const auto granted_at = Clock::now();
  std::thread([&] { EXPECT_TRUE(granted(ticket(granted_at + 400ms))); }).join();
  EXPECT_EQ(kvtest::request("GET", url("/api/test/free")).status, 200);
  auto r = reply.get();
  EXPECT_GE(Clock::now() - granted_at, 400ms);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(handled.load(), 1);
  EXPECT_EQ(outcomes_so_far(), (std::vector<std::optional<int>>{401}));
}

TEST_F(AdmissionTest, ARequestRefusedByItsExtractionIsNotAdmitted) {
  auto r = kvtest::request("POST", url("/api/test/paced"), kvtest::RequestOptions{"{", {"Content-Type: application/json"}});
  EXPECT_EQ(r.status, 400);
  std::lock_guard lock(m);
  EXPECT_FALSE(parked);
}

TEST_F(AdmissionTest, ADroppedRequestEndsItsTurnWithoutAnAnswer) {
  // One taken ticket still waiting for its moment, one request not granted yet.
  auto first = paced_request({{"n", 1}});
  AdmissionGranted first_granted = take_parked();
  EXPECT_TRUE(first_granted(ticket(Clock::now() + 30s)));
  auto second = paced_request({{"n", 2}});
  AdmissionGranted second_granted = take_parked();

  server->stop();
  server.reset();
  EXPECT_EQ(outcomes_so_far(), (std::vector<std::optional<int>>{std::nullopt}));
  AdmissionTicket late = ticket();
  EXPECT_FALSE(second_granted(std::move(late))) << "the request is gone";
  EXPECT_EQ(handled.load(), 0);
  EXPECT_EQ(outcomes_so_far().size(), 1u);
  (void)first.get();
  (void)second.get();
}

}  // namespace
}  // namespace kv
