// Handlers that hand their work on in steps, each on its lane; a full lane
// answered at once; a request whose client has gone dropped before it runs,
// and told so while it runs; a client that only ends its side of the
// connection still answered (its droppable work dropped if it waits, and
// answered as not run); requests sent while one waits served in turn; work
// an answer starts without waiting for it.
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

    // A lookup that may be dropped once its client has ended its side, with
    // and without an answer of its own for that case.
    for (const auto& [path, instead] :
         {std::pair<std::string, std::optional<HttpResponse>>{"/api/test/lookup", std::nullopt},
          std::pair<std::string, std::optional<HttpResponse>>{"/api/test/lookup-or-local",
                                                              HttpResponse::json(200, json("local"))}}) {
      table.add(Route{.method = "GET",
                      .pattern = path,
                      .handler = [this, instead](const ApiState&, const HttpRequest&) -> Step {
                        return Step::then(Lane::Password, [this]() -> Step {
                                 ++looked_up;
                                 return HttpResponse::json(200, json("achado"));
                               }).drop_on_close(instead);
                      },
                      .blocking = false});
    }
    // Answered at once, with work on the password lane that the answer does
    // not wait for: it may wait for a place 5 s, or 100 ms.
    for (const auto& [path, limit] : {std::pair{"/api/test/later", 5000}, std::pair{"/api/test/later-brief", 100}}) {
      const std::chrono::milliseconds wait_limit(limit);
      table.add(Route{.method = "GET",
                      .pattern = path,
                      .handler = [this, wait_limit](const ApiState&, const HttpRequest&) -> Step {
                        return Step(HttpResponse::json(200, json("depois")))
                            .with_background(Background{Lane::Password, [this] { ++background_ran; }, wait_limit,
                                                        [this] { ++background_dropped; }});
                      },
                      .blocking = false});
    }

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
  // Holds the password lane's one thread again (after a release).
  std::future<kvtest::Reply> hold_password_lane() {
    {
      std::lock_guard lock(m);
      open = false;
      holding = 0;
    }
    auto held = later("/api/test/hold");
    wait_holding(1);
    return held;
  }
  std::string get(const std::string& path) const {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\n\r\n";
  }
  // A request sent on a raw connection whose client then resets it.
  void send_and_reset(const std::string& path) {
    kvtest::RawConnection raw(server->port());
    ASSERT_TRUE(raw.connected());
    ASSERT_TRUE(raw.send(get(path)));
    std::this_thread::sleep_for(100ms);  // the request reaches its lane first
    raw.reset();
  }

  ApiState state;
  std::unique_ptr<LocalServer> server;
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int holding = 0;
  std::vector<std::thread::id> threads;
  std::atomic<int> checked{0};
  std::atomic<int> looked_up{0};
  std::atomic<int> background_ran{0};
  std::atomic<int> background_dropped{0};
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
  send_and_reset("/api/test/checked");
  auto after = later("/api/test/checked");  // queued behind the abandoned one
  std::this_thread::sleep_for(100ms);
  release();
  EXPECT_EQ(held.get().status, 200);
  EXPECT_EQ(after.get().status, 200);
  EXPECT_EQ(checked.load(), 1) << "the step of a client that had gone ran";
}

TEST_F(LaneStepsTest, ARunningHandlerIsToldThatItsClientHasGone) {
  auto seen = saw_gone.get_future();
  send_and_reset("/api/test/watch");
  ASSERT_EQ(seen.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(seen.get());
}

TEST_F(LaneStepsTest, AnEndOfStreamDropsOnlyWorkThatMayBeDropped) {
  struct Case {
    const char* name;
    std::string path;
    std::string after;    // sent once the request waits, before the client ends its side
    int status;           // the answer's
    std::string answered;  // in its body
    int checked, looked_up;
    std::size_t bulk = 0;  // bytes sent at once after `after`, past those kept
  };
  const Case cases[] = {
      {"a step that may not be dropped", "/api/test/checked", "", 200, "\"conferido\"", 1, 0},
      {"a droppable step", "/api/test/lookup", "", 503, "Servidor local ocupado", 0, 0},
      {"a droppable step, with bytes before the end of stream", "/api/test/lookup", "x", 503, "Servidor local ocupado",
       0, 0},
      {"a droppable step, with more bytes in pieces", "/api/test/lookup", "\r\nxyz", 503, "Servidor local ocupado", 0,
       0},
      {"a droppable step, with more bytes than are kept", "/api/test/lookup", "", 503, "Servidor local ocupado", 0, 0,
       80 * 1024},
      {"a droppable step with an answer of its own", "/api/test/lookup-or-local", "", 200, "\"local\"", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    checked = 0;
    looked_up = 0;
    auto held = hold_password_lane();
    kvtest::RawConnection raw(server->port());
    ASSERT_TRUE(raw.send(get(c.path)));
    std::this_thread::sleep_for(100ms);  // the step waits for the held thread
    for (char byte : c.after) {
      ASSERT_TRUE(raw.send(std::string(1, byte)));
      std::this_thread::sleep_for(20ms);
    }
    if (c.bulk > 0) {
      ASSERT_EQ(raw.send_within(std::string(c.bulk, 'x'), 5s), c.bulk);
    }
    ASSERT_TRUE(raw.shutdown_send());
    std::this_thread::sleep_for(300ms);  // the end of stream is seen while the step still waits
    release();
    EXPECT_EQ(held.get().status, 200);
    EXPECT_TRUE(raw.read_until(c.answered)) << raw.received();
    EXPECT_EQ(raw.received().rfind("HTTP/1.1 " + std::to_string(c.status) + " ", 0), 0u) << raw.received();
    EXPECT_EQ(checked.load(), c.checked);
    EXPECT_EQ(looked_up.load(), c.looked_up);
  }
}

// The end of stream comes with the request, while a thread is free: the
// droppable step runs at once and is answered.
TEST_F(LaneStepsTest, ADroppableStepWhoseClientEndedItsSideRunsOnAFreeThread) {
  for (int i = 0; i < 5; ++i) {
    kvtest::RawConnection raw(server->port());
    ASSERT_TRUE(raw.send(get("/api/test/lookup")));
    ASSERT_TRUE(raw.shutdown_send());
    EXPECT_TRUE(raw.read_until("\"achado\"")) << raw.received();
    // The lane's one thread is back once it has let its job go, a moment
    // after the answer went out.
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(looked_up.load(), 5);
}

// A dropped step is answered, and the requests pipelined behind it are
// served in their turn.
TEST_F(LaneStepsTest, TheRequestsBehindADroppedStepAreServed) {
  auto held = hold_password_lane();
  kvtest::RawConnection raw(server->port());
  ASSERT_TRUE(raw.send(get("/api/test/lookup") + get("/api/test/free") + get("/api/test/checked")));
  ASSERT_TRUE(raw.shutdown_send());
  std::this_thread::sleep_for(500ms);  // the end of stream is seen while the step waits
  release();
  EXPECT_EQ(held.get().status, 200);
  ASSERT_TRUE(raw.read_until("\"conferido\"")) << raw.received();
  const std::string& got = raw.received();
  EXPECT_LT(got.find("Servidor local ocupado"), got.find("\"livre\"")) << got;
  EXPECT_LT(got.find("\"livre\""), got.find("\"conferido\"")) << got;
  EXPECT_EQ(looked_up.load(), 0);
  EXPECT_EQ(checked.load(), 1);
}

// A client that ends its side, then resets the connection while its step
// waits, has gone: the step is taken back.
TEST_F(LaneStepsTest, AResetAfterAnEndOfStreamIsADeparture) {
  auto held = hold_password_lane();
  {
    kvtest::RawConnection raw(server->port());
    ASSERT_TRUE(raw.send(get("/api/test/checked")));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(raw.shutdown_send());
    std::this_thread::sleep_for(200ms);  // the end of stream is seen
    raw.reset();
  }
  std::this_thread::sleep_for(1000ms);  // and then the reset
  release();
  EXPECT_EQ(held.get().status, 200);
  EXPECT_EQ(kvtest::request("GET", url("/api/test/free")).status, 200);
  EXPECT_EQ(checked.load(), 0) << "the step of a client that had gone ran";
}

TEST_F(LaneStepsTest, AStepThatRunsIsAnsweredToAClientThatEndedItsSide) {
  kvtest::RawConnection raw(server->port());
  ASSERT_TRUE(raw.send(get("/api/test/hold")));
  wait_holding(1);
  ASSERT_TRUE(raw.shutdown_send());
  std::this_thread::sleep_for(100ms);  // seen while the step runs
  release();
  EXPECT_TRUE(raw.read_until("\"solto\"")) << raw.received();
  EXPECT_TRUE(raw.closed_by_peer()) << "the connection ends after the answer";
}

TEST_F(LaneStepsTest, WhatTheClientSendsWhileItsRequestWaitsIsItsNextRequest) {
  auto held = hold_password_lane();
  kvtest::RawConnection raw(server->port());
  ASSERT_TRUE(raw.send(get("/api/test/checked")));
  std::this_thread::sleep_for(100ms);
  // The next request, in two pieces, then the end of the client's side.
  const std::string next = get("/api/test/free");
  ASSERT_TRUE(raw.send(next.substr(0, 7)));
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(raw.send(next.substr(7)));
  ASSERT_TRUE(raw.shutdown_send());
  std::this_thread::sleep_for(100ms);
  release();
  EXPECT_EQ(held.get().status, 200);
  ASSERT_TRUE(raw.read_until("\"livre\"")) << raw.received();
  const std::string& got = raw.received();
  EXPECT_LT(got.find("\"conferido\""), got.find("\"livre\"")) << got;
  EXPECT_EQ(checked.load(), 1);
}

// Requests pipelined behind a waiting one, more bytes than the watch keeps:
// each is answered in its turn, on the same connection.
TEST_F(LaneStepsTest, RequestsPipelinedPastWhatIsKeptAreEachAnswered) {
  auto held = hold_password_lane();
  kvtest::RawConnection raw(server->port());
  ASSERT_TRUE(raw.send(get("/api/test/checked")));
  std::this_thread::sleep_for(100ms);
  std::string pipelined;
  for (int i = 0; i < 4; ++i) {
    const std::string body(40 * 1024, 'a' + i);
    pipelined += "GET /api/test/free HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  pipelined += get("/api/test/steps");
  // Sent beside the wait: the server may hold the client back meanwhile.
  auto sending = std::async(std::launch::async, [&] {
    const bool all = raw.send_within(pipelined, 10s) == pipelined.size();
    return all && raw.shutdown_send();
  });
  std::this_thread::sleep_for(300ms);
  release();
  EXPECT_EQ(held.get().status, 200);
  ASSERT_TRUE(raw.read_until("\"feito\"", 10000)) << raw.received().substr(0, 2000);
  EXPECT_TRUE(sending.get());
  const std::string& got = raw.received();
  std::size_t answers = 0;
  for (std::size_t at = got.find("\"livre\""); at != std::string::npos; at = got.find("\"livre\"", at + 1)) ++answers;
  EXPECT_EQ(answers, 4u) << got;
  EXPECT_LT(got.find("\"conferido\""), got.find("\"livre\"")) << got;
  EXPECT_EQ(got.find("Connection: close"), std::string::npos) << got;
  EXPECT_EQ(checked.load(), 1);
}

// A client that keeps sending while its request waits is held back by the
// connection once the watch keeps what it may: its bytes are not read (and
// thrown away) as fast as it sends them. It is answered all the same.
TEST_F(LaneStepsTest, AClientThatKeepsSendingWhileItsRequestWaitsIsHeldBack) {
  auto held = hold_password_lane();
  kvtest::RawConnection raw(server->port());
  ASSERT_TRUE(raw.send(get("/api/test/checked")));
  std::this_thread::sleep_for(100ms);
  const std::size_t offered = 256u << 20;
  const std::size_t sent = raw.send_within(std::string(offered, 'x'), 2s);
  // What the connection's buffers hold, a few megabytes at most on loopback.
  EXPECT_LT(sent, std::size_t{32} << 20);
  EXPECT_EQ(kvtest::request("GET", url("/api/test/free")).status, 200);
  release();
  EXPECT_EQ(held.get().status, 200);
  EXPECT_TRUE(raw.read_until("\"conferido\"")) << raw.received().substr(0, 2000);
  EXPECT_EQ(checked.load(), 1);
}

TEST_F(LaneStepsTest, BackgroundWorkRunsAfterItsAnswerWithinItsLanesBoundAndItsWaitLimit) {
  auto held = hold_password_lane();
  // Two find a waiting place; two find none and are dropped at once. The
  // answers never wait.
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(kvtest::request("GET", url("/api/test/later")).body, "\"depois\"");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(background_dropped.load(), 2);
  EXPECT_EQ(background_ran.load(), 0);
  release();
  EXPECT_EQ(held.get().status, 200);
  for (int i = 0; i < 250 && background_ran.load() < 2; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(background_ran.load(), 2);

  // Work still waiting past its limit never runs.
  background_ran = 0;
  background_dropped = 0;
  held = hold_password_lane();
  EXPECT_EQ(kvtest::request("GET", url("/api/test/later-brief")).body, "\"depois\"");
  std::this_thread::sleep_for(300ms);
  release();
  EXPECT_EQ(held.get().status, 200);
  for (int i = 0; i < 250 && background_dropped.load() < 1; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(background_dropped.load(), 1);
  EXPECT_EQ(background_ran.load(), 0);
}

}  // namespace
}  // namespace kv
