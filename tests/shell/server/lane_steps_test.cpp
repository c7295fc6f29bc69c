// Handlers that hand their work on in steps, each on its lane; a full lane
// answered at once; a request whose client has gone dropped before it runs,
// and told so while it runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "shell/http_test_client.h"
#include "shell/server/local_server.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class LaneStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = sql::Connection::open(":memory:");
    ASSERT_TRUE(conn.ok());
    state.db = LocalDb(std::move(conn).value(), ":memory:", "");

    RouteTable table;
    table.get("/api/test/free", [](const ApiState&, const HttpRequest&) { return HttpResponse::json(200, json("livre")); });
    // Three steps on three lanes, each noting its thread; answered by the last.
    table.add(Route{.method = "GET",
                    .pattern = "/api/test/steps",
                    .handler = [this](const ApiState&, const HttpRequest&) -> Step {
                      note_thread();
                      return Step::then(Lane::Read, [this]() -> Step {
                        note_thread();
                        return Step::then(Lane::Password, [this]() -> Step {
                          note_thread();
                          return Step::then(Lane::Store, [this]() -> Step {
                            note_thread();
                            return HttpResponse::json(200, json("feito"));
                          });
                        });
                      });
                    },
                    .blocking = false});
    // Holds the password lane's one thread until the test opens the gate.
    table.add(Route{.method = "GET",
                    .pattern = "/api/test/hold",
                    .handler = [this](const ApiState&, const HttpRequest&) {
                      std::unique_lock lock(m);
                      ++holding;
                      cv.notify_all();
                      cv.wait(lock, [&] { return open; });
                      return HttpResponse::json(200, json("solto"));
                    },
                    .lane = Lane::Password});
    // A step on the password lane with a busy answer of its own.
    table.add(Route{.method = "GET",
                    .pattern = "/api/test/checked",
                    .handler = [this](const ApiState&, const HttpRequest&) -> Step {
                      return Step::then(
                          Lane::Password, [this]() -> Step {
                            ++checked;
                            return HttpResponse::json(200, json("conferido"));
                          },
                          HttpResponse::json(429, json("espere")));
                    },
                    .blocking = false});
    // Waits until its client has gone, and says whether it saw it go.
    table.add(Route{.method = "GET",
                    .pattern = "/api/test/watch",
                    .handler = [this](const ApiState& s, const HttpRequest&) {
                      const auto until = std::chrono::steady_clock::now() + 5s;
                      while (!has_gone(s.client_gone) && std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(5ms);
                      saw_gone.set_value(has_gone(s.client_gone));
                      return HttpResponse::json(200, json("visto"));
                    },
                    .lane = Lane::Remote});

    ServerOptions options;
    options.lane_sizes[Lane::Password] = LaneSize{1, 2};
    auto bound = LocalServer::bind(0, options);
    ASSERT_TRUE(bound.ok()) << bound.error().message;
    server = std::move(bound).value();
    server->start(std::move(table), state);
  }
  void TearDown() override {
    release();
    if (server) server->stop();
  }

  std::string url(const std::string& path) const { return server->local_url() + path; }
  std::future<kvtest::Reply> later(const std::string& path) {
    return std::async(std::launch::async, [this, path] { return kvtest::request("GET", url(path)); });
  }
  void note_thread() {
    std::lock_guard lock(m);
    threads.push_back(std::this_thread::get_id());
  }
  void wait_holding(int n) {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return holding >= n; }));
  }
  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
  // A request sent on a raw connection that the test closes at once.
  void send_and_close(const std::string& path) {
    kvtest::RawConnection raw(server->port());
    ASSERT_TRUE(raw.connected());
    ASSERT_TRUE(raw.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
                         "\r\n\r\n"));
    std::this_thread::sleep_for(100ms);  // the request reaches its lane first
    raw.close();
  }

  ApiState state;
  std::unique_ptr<LocalServer> server;
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int holding = 0;
  std::vector<std::thread::id> threads;
  std::atomic<int> checked{0};
  std::promise<bool> saw_gone;
};

TEST_F(LaneStepsTest, EachStepRunsOnItsLaneAndTheLastOneAnswers) {
  auto r = kvtest::request("GET", url("/api/test/steps"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "\"feito\"");
  std::lock_guard lock(m);
  ASSERT_EQ(threads.size(), 4u);
  EXPECT_EQ(std::set<std::thread::id>(threads.begin() + 1, threads.end()).size(), 3u)
      << "the read, the password step and the write ran on one thread";
}

TEST_F(LaneStepsTest, AFullLaneAnswersAtOnceWithTheStepsBusyAnswerAndRunsNothing) {
  auto held = later("/api/test/hold");
  wait_holding(1);
  auto waiting1 = later("/api/test/checked");
  auto waiting2 = later("/api/test/checked");
  std::this_thread::sleep_for(200ms);  // both wait for the one thread

  const auto started = std::chrono::steady_clock::now();
  auto refused = kvtest::request("GET", url("/api/test/checked"));
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, "\"espere\"");
  auto generic = kvtest::request("GET", url("/api/test/hold"));
  EXPECT_EQ(generic.status, 503);
  EXPECT_EQ(generic.header("retry-after"), "1");
  EXPECT_NE(generic.body.find("Servidor local ocupado"), std::string::npos) << generic.body;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "a refusal must not wait";
  EXPECT_EQ(kvtest::request("GET", url("/api/test/free")).status, 200);

  release();
  EXPECT_EQ(held.get().status, 200);
  EXPECT_EQ(waiting1.get().status, 200);
  EXPECT_EQ(waiting2.get().status, 200);
  EXPECT_EQ(checked.load(), 2) << "the refused step ran";
}

TEST_F(LaneStepsTest, AStepWhoseClientHasGoneIsNeverRun) {
  auto held = later("/api/test/hold");
  wait_holding(1);
  send_and_close("/api/test/checked");
  auto after = later("/api/test/checked");  // queued behind the abandoned one
  std::this_thread::sleep_for(100ms);
  release();
  EXPECT_EQ(held.get().status, 200);
  EXPECT_EQ(after.get().status, 200);
  EXPECT_EQ(checked.load(), 1) << "the step of a client that had gone ran";
}

TEST_F(LaneStepsTest, ARunningHandlerIsToldThatItsClientHasGone) {
  auto seen = saw_gone.get_future();
  send_and_close("/api/test/watch");
  ASSERT_EQ(seen.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(seen.get());
}

}  // namespace
}  // namespace kv
