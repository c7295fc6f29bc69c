/*
 * Exercises the loopback HTTP server end to end over real sockets. SetUp writes a small front end
 * into a fresh temp directory and opens an in-memory database, a realtime hub and a wake counter.
 * It builds a route table from the frame routes plus test routes, binds to any free port and
 * starts the server. Each test then talks to `base` through the test client or a raw connection,
 * covering routing, body and query extraction, Host checks, event streams, concurrency, front-end
 * fallback and port fallback. FramingTest reuses the same server to send hand-written requests
 * byte for byte.
 */
#include "shell/server/local_server.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "shell/health_check.h"
#include "shell/http_test_client.h"
#include "shell/realtime/publish_realtime.h"
#include "shell/server/frame_routes.h"
#include "shell/server/operation.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using kvtest::request;
using kvtest::RequestOptions;

// A server on a free loopback port with the frame's routes and a few routes
// standing in for the subsystems'.
class LocalServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // Two random_device draws go into the directory name so parallel runs are unlikely to share a
    // directory. TearDown removes it.
    ui = fs::temp_directory_path() / ("kv-server-ui-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(ui / "assets");
    std::ofstream(ui / "index.html") << "<html>index</html>";
    std::ofstream(ui / "assets" / "app.js") << "js";

    // ":memory:" gives each test its own empty database. Table t exists only as the target of the
    // publish route's INSERT.
    auto conn = sql::Connection::open(":memory:");
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE t (v TEXT);").ok());
    state.db = LocalDb(std::move(conn).value(), ":memory:", "");
    state.hub = create_realtime_hub();
    state.ui_dir = ui;
    // Counting calls lets a test assert that one successful write woke sync exactly once.
    state.wake_sync = [this] { ++wakes; };

    RouteTable table;
    register_frame_routes(table);
    // The handler echoes the body back, so a 200 answer proves the body passed json_body's check.
    // The validator returns error text to reject or nullopt to accept.
    table.post("/api/test/json", [](const ApiState&, const HttpRequest& r) { return HttpResponse::json(200, r.body); },
               json_body([](const nlohmann::json& b) -> std::optional<std::string> {
                 // This text reaches the client after the deserialize prefix with status 422, as
                 // the "[1,2]" case checks.
                 if (!b.is_object() || !b.contains("name")) return "missing field `name`";
                 return std::nullopt;
               }));
    table.get("/api/test/query", [](const ApiState&, const HttpRequest& r) { return HttpResponse::json(200, nlohmann::json(r.query_params)); },
              query([](const std::map<std::string, std::string>& q) -> std::optional<std::string> {
                // A missing `date` turns into a 400 with the query-string prefix, as the "?day=1"
                // case checks.
                if (!q.count("date")) return "missing field `date`";
                return std::nullopt;
              }));
    table.post("/api/test/publish", [](const ApiState& s, const HttpRequest& r) {
      // On success the insert commits, the route answers 201, and an "orders"/"created" event is
      // published with the body's "id", or "" if absent. The event-stream test reads that event
      // and sees wakes go to 1.
      return run_write_operation(s, kDomainErrors, [&](sql::Connection& c) -> Result<OpSuccess> {
        KV_TRY(c.execute("INSERT INTO t (v) VALUES ('x')"));
        return OpSuccess::created(nlohmann::json{{"ok", true}}).publish("orders", "created", r.body.value("id", ""));
      });
    }, json_body());
    // Runs on the server's worker. It signals `entered` and then blocks until the test sets
    // `release`. The promises are one-shot, so each test may send this route only one request.
    table.get("/api/test/block", [this](const ApiState&, const HttpRequest&) {
      entered.set_value();
      release.get_future().wait();
      return HttpResponse::json(200, nlohmann::json("released"));
    });
    table.get("/api/test/throw", [](const ApiState&, const HttpRequest&) -> HttpResponse {
      // An exception escaping a handler must become a 500 answer rather than end the server, as
      // RouterEdges checks.
      throw std::runtime_error("falhou");
    });
    // The literal "clock" segment wins over the `{id}` pattern even for other methods. GET on it
    // gives 405 with Allow POST instead of matching `{id}`.
    table.post("/api/staff/clock", [](const ApiState&, const HttpRequest&) { return HttpResponse::json(200, nlohmann::json("clock")); });
    table.get("/api/staff/{id}", [](const ApiState&, const HttpRequest& r) {
      return HttpResponse::json(200, nlohmann::json("user " + r.params.at("id")));
    });
    table.patch("/api/staff/{id}", [](const ApiState&, const HttpRequest& r) { return HttpResponse::json(200, nlohmann::json(r.params)); });

    ServerOptions options;
    // A 300 ms ping interval lets the idle-stream test see ":ping" well within its 3000 ms read.
    options.ping_interval_ms = 300;
    // Port 0 lets the OS pick a free port, so tests never collide on a fixed one. local_url then
    // gives the base address.
    auto bound = LocalServer::bind(0, options);
    ASSERT_TRUE(bound.ok()) << bound.error().message;
    server = std::move(bound).value();
    server->start(std::move(table), state);
    base = server->local_url();
  }
  void TearDown() override {
    // `server` stays null if an ASSERT in SetUp returned before the move, so stop is guarded.
    if (server) server->stop();
    fs::remove_all(ui);
  }

  int port() const { return server->port(); }

  fs::path ui;
  ApiState state;
  std::atomic<int> wakes{0};
  // `entered` tells the test the block handler is running, and `release` lets it return.
  std::promise<void> entered, release;
  std::unique_ptr<LocalServer> server;
  std::string base;
};

// A HEAD answer must report the length of the GET body, and no CORS header may be sent.
TEST_F(LocalServerTest, HealthAndHead) {
  auto [r, h] = kvtest::expect_health_and_head(base);
  EXPECT_EQ(h.header("content-length"), std::to_string(r.body.size()));
  EXPECT_EQ(h.header("access-control-allow-origin"), "");
}

TEST_F(LocalServerTest, RouterEdges) {
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;
    const char* allow;
  };
  // Routes match exactly. A trailing slash gives 404, and "/API/health" is not an API route, so it
  // falls through to the front end's index. OPTIONS is not answered specially and gets 405. A GET
  // route also allows HEAD, hence "GET,HEAD". "%20" in a path parameter arrives decoded as a
  // space.
  const Case cases[] = {
      {"GET", "/api/unknown", 404, R"({"error":"Endpoint não encontrado."})", ""},
      {"POST", "/api/staff/x/unknown", 404, R"({"error":"Endpoint não encontrado."})", ""},
      {"GET", "/api/health/", 404, R"({"error":"Endpoint não encontrado."})", ""},
      {"GET", "/API/health", 200, "<html>index</html>", ""},
      {"DELETE", "/api/test/json", 405, "", "POST"},
      {"OPTIONS", "/api/test/json", 405, "", "POST"},
      {"POST", "/api/health", 405, "", "GET,HEAD"},
      {"GET", "/api/staff/clock", 405, "", "POST"},
      {"POST", "/api/staff/clock", 200, R"("clock")", ""},
      {"GET", "/api/staff/ana", 200, R"("user ana")", ""},
      {"PATCH", "/api/staff/a%20b", 200, R"({"id":"a b"})", ""},
      {"GET", "/api/test/throw", 500, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto r = request(c.method, base + c.path);
    EXPECT_EQ(r.status, c.status);
    // A null body skips the body check for the exception case, where only the status is asserted.
    if (c.body) {
      EXPECT_EQ(r.body, c.body);
    }
    // Every 405 must carry an Allow list of the route's methods and an empty body.
    if (c.status == 405) {
      EXPECT_EQ(r.header("allow"), c.allow);
      EXPECT_EQ(r.header("content-length"), "0");
    }
  }
}

TEST_F(LocalServerTest, ExtractionRejections) {
  struct Case {
    const char* method;
    const char* path;
    const char* content_type;
    std::string body;
    int status;
    const char* text_prefix;
  };
  // The cases are checked in this order: 415 when Content-Type is absent or not JSON, 400 for
  // unparsable JSON, including 60000 nested brackets, over the 128-level depth limit, 422 when the
  // validator rejects, and 413 for a 3 MiB body. A charset parameter on the JSON type is accepted,
  // and "%C3%A7" in the query arrives decoded.
  const Case cases[] = {
      {"POST", "/api/test/json", "text/plain", "{\"name\":1}", 415, "Expected request with `Content-Type: application/json`"},
      {"POST", "/api/test/json", nullptr, "{\"name\":1}", 415, "Expected request with `Content-Type: application/json`"},
      {"POST", "/api/test/json", "application/json", "{nope", 400, "Failed to parse the request body as JSON: "},
      {"POST", "/api/test/json", "application/json", "{\"name\":" + std::string(60000, '[') + std::string(60000, ']') + "}",
       400, "Failed to parse the request body as JSON: nesting deeper than 128 levels"},
      {"POST", "/api/test/json", "application/json", "[1,2]", 422,
       "Failed to deserialize the JSON body into the target type: missing field `name`"},
      {"POST", "/api/test/json", "application/json", std::string(3 * 1024 * 1024, ' '), 413,
       "Failed to buffer the request body: "},
      {"GET", "/api/test/query?day=1", nullptr, "", 400, "Failed to deserialize query string: missing field `date`"},
      {"POST", "/api/test/json", "application/json; charset=utf-8", "{\"name\":\"ç\"}", 200, "{\"name\":\"ç\"}"},
      {"GET", "/api/test/query?date=2024-05-01&x=%C3%A7", nullptr, "", 200, "{\"date\":\"2024-05-01\",\"x\":\"ç\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.status));
    RequestOptions opts;
    opts.body = c.body;
    if (c.content_type) opts.headers.push_back(std::string("Content-Type: ") + c.content_type);
    auto r = request(c.method, base + c.path, opts);
    // An empty error means every rejection, the oversized body included, came back as an HTTP
    // answer rather than a dropped connection.
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.body.starts_with(c.text_prefix)) << r.body;
    if (c.status != 200) {
      // Rejections are answered as plain text, not JSON.
      EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    }
  }
  // A body just under the limit is read whole.
  RequestOptions big;
  // 2 MiB minus 20 bytes of 'a', plus the 11 bytes of JSON around them, make 2,097,143 bytes. That
  // is just under 2 MiB, and it must still be read whole and accepted.
  big.body = "{\"name\":\"" + std::string(2 * 1024 * 1024 - 20, 'a') + "\"}";
  big.headers.push_back("Content-Type: application/json");
  EXPECT_EQ(request("POST", base + "/api/test/json", big).status, 200);
}

TEST_F(LocalServerTest, RefusesForeignHostNames) {
  struct Case {
    std::string host;
    int status;
  };
  const std::string p = std::to_string(port());
  const Case cases[] = {
      {"127.0.0.1:" + p, 200},  {"localhost:" + p, 200},  {"LocalHost:" + p, 200},
      {"evil.example:" + p, 403}, {"127.0.0.1", 403},      {"localhost", 403},
      {"127.0.0.1:1", 403},     {"127.0.0.1.evil:" + p, 403}, {"", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    RequestOptions opts;
    opts.headers.push_back("Host: " + c.host);
    auto r = request("GET", base + "/api/health", opts);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(r.body, R"({"error":"Host não permitido."})");
    }
  }
}

TEST_F(LocalServerTest, EventStreamSendsConnectedThenPublishedEvents) {
  // A raw connection is used because the stream never ends, so a whole-response client would never
  // return.
  kvtest::RawConnection sse(port());
  ASSERT_TRUE(sse.connected());
  ASSERT_TRUE(sse.send(kvtest::stream_request(port())));
  // The blank line after the connected event marks the end of the first SSE message.
  ASSERT_TRUE(sse.read_until("\"type\":\"connected\"}\n\n")) << sse.received();
  EXPECT_NE(sse.received().find("Content-Type: text/event-stream"), std::string::npos);
  EXPECT_NE(sse.received().find("data: {\"timestamp\":"), std::string::npos);
  EXPECT_NE(sse.received().find("Cache-Control: no-cache"), std::string::npos);

  RequestOptions opts;
  opts.body = R"({"id":"pedido-1"})";
  opts.headers.push_back("Content-Type: application/json");
  auto r = request("POST", base + "/api/test/publish", opts);
  EXPECT_EQ(r.status, 201);
  // The wake count is already 1 when the request returns, so the wake happens before the answer is
  // sent.
  EXPECT_EQ(wakes, 1);
  ASSERT_TRUE(sse.read_until("data: {\"channel\":\"orders\",\"action\":\"created\",\"id\":\"pedido-1\",\"timestamp\":"))
      << sse.received();
  // The connected event must come before any published event on the same stream.
  EXPECT_LT(sse.received().find("connected"), sse.received().find("pedido-1"));
}

TEST_F(LocalServerTest, IdleStreamGetsPingsAndLeavingReleasesTheSubscriber) {
  {
    kvtest::RawConnection sse(port());
    ASSERT_TRUE(sse.send(kvtest::stream_request(port())));
    ASSERT_TRUE(sse.read_until(":ping\n\n", 3000)) << sse.received();
    EXPECT_EQ(state.hub->subscriber_count(), 1u);
  }
  // Polls up to 100 × 20 ms = 2 s, since the server notices the closed connection asynchronously.
  for (int i = 0; i < 100 && state.hub->subscriber_count() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(state.hub->subscriber_count(), 0u);
}

// What a client sends on its event stream is ignored, and past a few
// kilobytes no longer read: the client is held back by the connection
// rather than read (and thrown away) as fast as it sends. Its events still
// come, and its leaving is still seen.
TEST_F(LocalServerTest, AStreamClientThatKeepsSendingIsHeldBackAndStillServed) {
  {
    kvtest::RawConnection sse(port());
    ASSERT_TRUE(sse.send(kvtest::stream_request(port())));
    ASSERT_TRUE(sse.read_until("connected")) << sse.received();
    // 256 MiB is offered for 2 s. Fewer than 32 MiB may be accepted, which leaves room for socket
    // buffers but not for a server draining everything.
    const std::size_t sent = sse.send_within(std::string(256u << 20, 'x'), std::chrono::seconds(2));
    EXPECT_LT(sent, std::size_t{32} << 20) << "the server read all it was sent";
    publish_realtime(state.hub, "kitchen", "updated", "k2");
    EXPECT_TRUE(sse.read_until("\"id\":\"k2\"")) << sse.received();
    // The subscriber count must drop to zero after this close even though the server had stopped
    // reading.
    sse.reset();
  }
  for (int i = 0; i < 100 && state.hub->subscriber_count() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(state.hub->subscriber_count(), 0u) << "the reset was not seen";
}

TEST_F(LocalServerTest, HeadOfTheStreamDoesNotStream) {
  // HEAD on the stream must give the event-stream headers and end, without ever subscribing to the
  // hub.
  auto h = request("HEAD", base + "/api/realtime", RequestOptions{"", {}, 3000});
  EXPECT_EQ(h.error, "");
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.header("content-type"), "text/event-stream");
  EXPECT_EQ(state.hub->subscriber_count(), 0u);
}

// Twenty subscribers at once must each receive the single published event.
TEST_F(LocalServerTest, ManyStreamsAllReceiveTheEvent) {
  std::vector<std::unique_ptr<kvtest::RawConnection>> streams;
  for (int i = 0; i < 20; ++i) {
    streams.push_back(std::make_unique<kvtest::RawConnection>(port()));
    ASSERT_TRUE(streams.back()->send(kvtest::stream_request(port())));
    ASSERT_TRUE(streams.back()->read_until("connected"));
  }
  publish_realtime(state.hub, "kitchen", "updated", "k1");
  for (auto& s : streams) EXPECT_TRUE(s->read_until("\"id\":\"k1\""));
}

TEST_F(LocalServerTest, ABlockedHandlerHoldsUpNothingElse) {
  auto slow = std::async(std::launch::async, [&] { return request("GET", base + "/api/test/block"); });
  // Waiting for `entered` ensures one worker is truly stuck before the other requests are sent.
  entered.get_future().wait();
  kvtest::RawConnection sse(port());
  ASSERT_TRUE(sse.send(kvtest::stream_request(port())));
  ASSERT_TRUE(sse.read_until("connected"));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(request("GET", base + "/api/health").status, 200);
  publish_realtime(state.hub, "stock", "adjusted");
  EXPECT_TRUE(sse.read_until("\"channel\":\"stock\""));
  // Releasing the handler lets the async request finish, so the blocked request still completes
  // with its own body.
  release.set_value();
  EXPECT_EQ(slow.get().body, R"("released")");
}

// Unmatched paths get index.html with no-cache so the front end routes them itself. Files under
// assets get year-long immutable caching. Static files answer POST too, and HEAD gives 200 with an
// empty body.
TEST_F(LocalServerTest, UnmatchedPathsServeTheFrontEnd) {
  auto r = request("GET", base + "/painel/pdv?x=1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<html>index</html>");
  EXPECT_EQ(r.header("cache-control"), "no-cache");
  EXPECT_EQ(r.header("content-type"), "text/html");
  auto js = request("GET", base + "/assets/app.js");
  EXPECT_EQ(js.body, "js");
  EXPECT_EQ(js.header("cache-control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(request("POST", base + "/index.html").status, 200);
  auto head = request("HEAD", base + "/");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
}

TEST(LocalServerBindTest, FallsBackToAFreePortWhenThePreferredOneIsTaken) {
  // `first` stays alive for the whole test, so its port is still taken when `second` asks for it.
  auto first = LocalServer::bind(0);
  ASSERT_TRUE(first.ok());
  const uint16_t taken = (*first)->port();
  auto second = LocalServer::bind(taken);
  ASSERT_TRUE(second.ok());
  // Binding a taken port falls back to another, nonzero port rather than failing.
  EXPECT_NE((*second)->port(), taken);
  EXPECT_NE((*second)->port(), 0);
  EXPECT_EQ((*second)->local_url(), "http://127.0.0.1:" + std::to_string((*second)->port()));
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// Raw HTTP exchanges with the server of LocalServerTest: the request as sent
// and what the answer must hold.
class FramingTest : public LocalServerTest {
 protected:
  // Sends one raw request and waits up to 3 s for the server to close the connection. It returns
  // everything received, so each case needs "Connection: close" or an error that ends the
  // connection.
  std::string exchange(const std::string& raw) {
    kvtest::RawConnection c(port());
    EXPECT_TRUE(c.connected());
    EXPECT_TRUE(c.send(raw));
    (void)c.closed_by_peer(3000);
    return c.received();
  }
  std::string host() { return "127.0.0.1:" + std::to_string(port()); }
};

TEST_F(FramingTest, RequestFramingCases) {
  struct Case {
    const char* name;
    std::string request;
    std::vector<std::string> expected;  // every piece must appear in the answer
    std::vector<std::string> absent;
  };
  const std::string h = "Host: " + host() + "\r\n";
  // In order: a repeated Host gives 400; an absolute-form target is routed by its path, but its
  // host is checked like a Host header; any coding besides a lone "chunked" gives 501; a plain
  // chunked body is read; a 10 KiB request line gives 414; and a 100 KiB header block gives 431.
  // "c" is the hex length 12 of {"name":"a"}.
  const Case cases[] = {
      {"two Host headers", "GET /api/health HTTP/1.1\r\n" + h + h + "Connection: close\r\n\r\n",
       {"HTTP/1.1 400", "cabeçalho Host repetido"}, {"\"ok\""}},
      {"absolute-form target is routed by its path",
       "GET http://" + host() + "/api/health HTTP/1.1\r\n" + h + "Connection: close\r\n\r\n",
       {"HTTP/1.1 200", "\"status\":\"ok\""}, {"index"}},
      {"absolute-form target naming another host",
       "GET http://evil.example:" + std::to_string(port()) + "/api/health HTTP/1.1\r\n" + h + "Connection: close\r\n\r\n",
       {"HTTP/1.1 403"}, {"\"ok\""}},
      {"codings other than chunked", "POST /api/test/json HTTP/1.1\r\n" + h +
       "Content-Type: application/json\r\nTransfer-Encoding: gzip, chunked\r\nConnection: close\r\n\r\n"
       "c\r\n{\"name\":\"a\"}\r\n0\r\n\r\n",
       {"HTTP/1.1 501", "Codificação de transferência não suportada."}, {"\"name\""}},
      {"plain chunked body is read", "POST /api/test/json HTTP/1.1\r\n" + h +
       "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
       "c\r\n{\"name\":\"a\"}\r\n0\r\n\r\n",
       {"HTTP/1.1 200", "{\"name\":\"a\"}"}, {}},
      {"request line over the limit", "GET /api/health?q=" + std::string(10 * 1024, 'a') + " HTTP/1.1\r\n" + h + "\r\n",
       {"HTTP/1.1 414", "{\"error\":\"Endereço da requisição grande demais.\"}"}, {}},
      {"header block over the limit", "GET /api/health HTTP/1.1\r\n" + h + "X-Big: " + std::string(100 * 1024, 'b') + "\r\n\r\n",
       {"HTTP/1.1 431", "{\"error\":\"Cabeçalhos da requisição grandes demais.\"}"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = exchange(c.request);
    // The answer is cut to 400 bytes on failure so the oversized cases don't flood the log.
    for (const auto& piece : c.expected) EXPECT_NE(answer.find(piece), std::string::npos) << answer.substr(0, 400);
    for (const auto& piece : c.absent) EXPECT_EQ(answer.find(piece), std::string::npos) << answer.substr(0, 400);
  }
  // The server keeps answering other connections.
  EXPECT_EQ(request("GET", base + "/api/health").status, 200);
}

// An HTTP/1.0 client must get a 1.0 status line and no chunked encoding. The SSE data then follows
// the headers directly, with no chunk-size lines.
TEST_F(FramingTest, HttpOneZeroStreamIsAnsweredInOneZeroWithoutChunks) {
  kvtest::RawConnection c(port());
  ASSERT_TRUE(c.send("GET /api/realtime HTTP/1.0\r\n" "Host: " + host() + "\r\n\r\n"));
  ASSERT_TRUE(c.read_until("\"type\":\"connected\"}\n\n"));
  EXPECT_TRUE(c.received().starts_with("HTTP/1.0 200")) << c.received();
  EXPECT_EQ(c.received().find("chunked"), std::string::npos) << c.received();
  const auto body = c.received().substr(c.received().find("\r\n\r\n") + 4);
  EXPECT_TRUE(body.starts_with("data: {")) << body;
}

}  // namespace
}  // namespace kv
