/*
 * Tests HttpClient against a local FakeRemote: reading status, headers and body, error statuses
 * returned as replies, timeouts, dropped and refused connections, scheme and url_check refusals,
 * streaming callbacks, saving to a file and the body size limit. It also tests remote_call_refusal
 * and calls_this_computer, which judge a URL before a call is made. With ProxyEnvironment setting
 * proxy variables and ConnectionCounter standing in as a proxy, it checks that calls to this
 * machine, however spelled, reach its socket directly while calls elsewhere go through the proxy.
 * Each test builds its own fake remote and client.
 */
#include "sync/http_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/fake_remote.h"
#include "support/proxy_environment.h"
#include "sync/remote_url_rule.h"

using namespace std::chrono_literals;
using kv::test::FakeRemote;
using kv::test::FakeReply;
using kv::test::ProxyEnvironment;

// Two Set-Cookie headers: header_values returns both in order, and lookups ignore the case of the
// header name.
TEST(HttpClient, GetReadsStatusHeadersAndBody) {
  FakeRemote remote;
  FakeReply r = FakeReply::text(201, "olá");
  r.headers.emplace_back("Set-Cookie", "a=1; Path=/");
  r.headers.emplace_back("Set-Cookie", "b=2; HttpOnly");
  remote.on("GET", "/x", r);
  kv::HttpClient client;
  auto reply = client.get(remote.base_url() + "/x?q=1", {{"Accept", "text/plain"}});
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  EXPECT_EQ(reply->status, 201);
  EXPECT_TRUE(reply->success());
  EXPECT_EQ(reply->body, "olá");
  EXPECT_EQ(reply->header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(reply->header_values("set-cookie"), (std::vector<std::string>{"a=1; Path=/", "b=2; HttpOnly"}));
  auto reqs = remote.requests_to("GET", "/x");
  ASSERT_EQ(reqs.size(), 1u);
  // The query string reaches the server as part of the target.
  EXPECT_EQ(reqs[0].target, "/x?q=1");
  EXPECT_EQ(reqs[0].header("Accept"), "text/plain");
  // No user agent or cookie of the client's own.
  EXPECT_FALSE(reqs[0].has_header("User-Agent"));
  EXPECT_FALSE(reqs[0].has_header("Cookie"));
}

TEST(HttpClient, PostJsonSendsBodyAndContentType) {
  FakeRemote remote;
  remote.on("POST", "/p", FakeReply::json(200, {{"ok", true}}));
  kv::HttpClient client;
  auto reply = client.post_json(remote.base_url() + "/p", R"({"a":1})");
  ASSERT_TRUE(reply.ok());
  auto req = remote.requests_to("POST", "/p").at(0);
  EXPECT_EQ(req.body, R"({"a":1})");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  // No Expect header, so the body is sent without waiting for a 100-continue answer.
  EXPECT_FALSE(req.has_header("Expect"));
}

TEST(HttpClient, ErrorStatusIsAReplyNotAFailure) {
  FakeRemote remote;
  remote.on("GET", "/e", FakeReply::text(500, "boom"));
  auto reply = kv::HttpClient{}.get(remote.base_url() + "/e");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->status, 500);
  // A 500 is a successful call (ok()) whose reply reports success() as false.
  EXPECT_FALSE(reply->success());
  EXPECT_EQ(reply->body, "boom");
}

TEST(HttpClient, RequestTimeoutFailsTheCall) {
  FakeRemote remote;
  remote.on("GET", "/slow", FakeReply::text(200, "late").after(2s));
  kv::HttpClient client;
  // A 200ms limit against a reply delayed 2s: the call must fail well before the reply would
  // arrive.
  client.request_timeout = 200ms;
  auto start = std::chrono::steady_clock::now();
  auto reply = client.get(remote.base_url() + "/slow");
  EXPECT_FALSE(reply.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST(HttpClient, DroppedConnectionAndRefusedConnectionFail) {
  FakeRemote remote;
  // A connection closed without a reply fails; after stop() the same port refuses, and the failure
  // carries a message.
  remote.on("GET", "/drop", FakeReply::dropped());
  EXPECT_FALSE(kv::HttpClient{}.get(remote.base_url() + "/drop").ok());
  const std::string url = remote.base_url() + "/gone";
  remote.stop();
  auto reply = kv::HttpClient{}.get(url);
  ASSERT_FALSE(reply.ok());
  EXPECT_FALSE(reply.error().message.empty());
}

TEST(HttpClient, RefusesOtherSchemes) {
  // Only http and https are used, so file and ftp URLs fail.
  EXPECT_FALSE(kv::HttpClient{}.get("file:///etc/hostname").ok());
  EXPECT_FALSE(kv::HttpClient{}.get("ftp://127.0.0.1/x").ok());
}

TEST(HttpClient, AUrlRuleRefusesBeforeAnythingIsSent) {
  FakeRemote remote;
  remote.on("GET", "/x", FakeReply::text(200, "ok"));
  kv::HttpClient client;
  // The check returns refusal text or nullopt; the text becomes the error message and nothing is
  // sent, while other URLs still go through.
  client.url_check = [](std::string_view url) -> std::optional<std::string> {
    if (url.find("/x") != std::string_view::npos) return "recusado";
    return std::nullopt;
  };
  auto refused = client.get(remote.base_url() + "/x");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "recusado");
  EXPECT_TRUE(remote.requests().empty());
  EXPECT_TRUE(client.get(remote.base_url() + "/y").ok());
  EXPECT_EQ(remote.requests().size(), 1u);
}

TEST(RemoteCallRule, HttpsOrPlainHttpToThisMachineOnly) {
  // https is allowed to any host and plain http only to loopback written as a name or dotted
  // address; plain http to a host written as one number is refused, as are userinfo before another
  // host, other schemes, relative paths and the empty text.
  for (const char* ok : {"https://api.exemplo.com.br/api/sync", "http://127.0.0.1:9/api/health",
                         "http://localhost/api/staff/auth", "http://[::1]:8080/api/sync/push"})
    EXPECT_EQ(kv::remote_call_refusal(ok), std::nullopt) << ok;
  for (const char* refused : {"http://api.exemplo.com.br/api/sync", "http://2130706433:9/api/health",
                              "http://localhost@outro.exemplo/api/sync", "ftp://127.0.0.1/api", "/api/health", ""})
    EXPECT_EQ(kv::remote_call_refusal(refused), std::string(kv::kRemoteUrlRefusedText)) << refused;
}

// A proxy named in the environment is not this machine: a call to this
// machine goes straight to its socket and the proxy sees nothing of it, while
// any other call keeps the environment's proxy (arenas behind one need it).
TEST(HttpClient, CallsToThisMachineNeverGoThroughAProxy) {
  FakeRemote remote;
  remote.on("GET", "/api/health", FakeReply::text(200, "ok"));
  FakeRemote proxy;  // records whatever reaches it
  // Proxy variables point at the second fake remote for this test.
  const ProxyEnvironment environment(proxy.base_url());
  kv::HttpClient client;
  client.request_timeout = 2000ms;
  client.connect_timeout = 1000ms;

  const std::string port = std::to_string(remote.port());
  // Three spellings of this machine, the host name matched without regard to case; each reaches
  // the remote directly.
  for (const std::string& base : {remote.base_url(), "http://localhost:" + port, "http://LocalHost:" + port}) {
    auto reply = client.get(base + "/api/health");
    ASSERT_TRUE(reply.ok()) << base << ": " << reply.error().message;
    EXPECT_EQ(reply->status, 200) << base;
  }
  EXPECT_EQ(remote.count("GET", "/api/health"), 3u);
  // https to this machine as well: nothing listens on port 9, so these fail,
  // but at this machine's socket, not at the proxy.
  for (const char* url : {"https://127.0.0.1:9/api/health", "https://[::1]:9/api/health"})
    EXPECT_FALSE(client.get(url).ok()) << url;
  for (const auto& r : proxy.requests()) ADD_FAILURE() << "the proxy received " << r.method << " " << r.target;

  auto elsewhere = client.get("https://remoto.exemplo.invalid/api/health");
  EXPECT_FALSE(elsewhere.ok());  // the stand-in refuses the tunnel
  auto tunnels = proxy.requests();
  ASSERT_EQ(tunnels.size(), 1u);
  EXPECT_EQ(tunnels[0].method, "CONNECT");
  EXPECT_EQ(tunnels[0].target, "remoto.exemplo.invalid:443");
}

// A user part before the host is skipped, so the host after "@" is the one judged; "localhost@"
// before another host makes the call not local.
TEST(RemoteCallRule, ThisMachineIsReadAsTheRuleReadsIt) {
  for (const char* local : {"http://127.0.0.1:9/api/sync", "https://localhost/api/sync", "https://[::1]:443/x",
                            "http://user@LOCALHOST:80/api"})
    EXPECT_TRUE(kv::calls_this_computer(local)) << local;
  for (const char* other : {"https://api.exemplo.com.br/api/sync", "http://localhost@outro.exemplo/api/sync",
                            "https://127.0.0.1.exemplo.com/api", "https://localhost.exemplo/api", "/api/health", ""})
    EXPECT_FALSE(kv::calls_this_computer(other)) << other;
}

TEST(RemoteCallRule, ThisMachineIsJudgedOnTheParsedAddress) {
  for (const char* local :
       {"https://127.0.0.2/api/sync", "https://127.255.255.254:8443/x", "https://127.1/api/sync",
        "https://127.0.1:9/x", "https://2130706433/x", "https://0x7f.1/x", "https://017700000001/x",
        "https://[0:0:0:0:0:0:0:1]/api/sync", "https://[0::1]:9/x", "https://[::ffff:127.0.0.1]/api/sync",
        "https://[::FFFF:7F00:1]:8443/x", "https://[::ffff:127.9.8.7]/x", "https://[::1%25lo]/x",
        "https://localhost./api/sync", "https://LOCALHOST.:9/x", "http://LocalHost/x", "http://localhost%2e:9/x",
        "https://caixa.localhost/x", "https://a.b.LOCALHOST.:9/x", "https://0.0.0.0/x", "https://0/x",
        "https://[::]/x", "https://[0:0:0:0:0:0:0:0]:9/x", "https://127.0.0.1./x", "https://127.1.:9/x"})
    EXPECT_TRUE(kv::calls_this_computer(local)) << local;
  for (const char* other :
       {"https://128.0.0.1/x", "https://126.255.255.255/x", "https://10.127.0.1/x", "https://[::2]/x",
        "https://[::ffff:128.0.0.1]/x", "https://[::ffff:10.0.0.127]/x", "https://[fe80::1]/x",
        "https://localhost../x", "https://xlocalhost/x", "https://localhost.exemplo./x", "https://127.0.0.1.exemplo./x",
        "https://a..localhost/x", "https://.localhost/x", "https://0.0.0.1/x", "https://[::ffff:0.0.0.0]/x",
        "https://127.0.0.1../x", "https://128.0.0.1./x",
        "https://user@localhost@exemplo.com/x", "https://exemplo.com/?localhost", "https://exemplo.com#127.0.0.1"})
    EXPECT_FALSE(kv::calls_this_computer(other)) << other;
}

// Counts the connections made to it and shuts each out at once: a proxy of
// any protocol (http or socks) that records whatever reaches it.
class ConnectionCounter {
 public:
  // Binds loopback with port 0, so the kernel picks a free port, which getsockname then reads
  // back.
  ConnectionCounter() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 16) != 0)
      throw std::runtime_error("connection counter: listen");
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Polls with a 50ms timeout so the stop flag is seen within about that time; each accepted
    // connection is counted and closed without being read.
    thread_ = std::thread([this] {
      while (!stopping_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ++count_;
        ::close(client);
      }
    });
  }
  // The thread is stopped and joined before the socket it polls is closed.
  ~ConnectionCounter() {
    stopping_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  int count() const { return count_; }
  void reset() { count_ = 0; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> count_{0};
  std::thread thread_;
};

// However this machine's address is written, a call to it is made straight
// to its socket, whichever proxy variable names a proxy (of http or of
// socks5h, which would resolve the name itself); calls elsewhere keep the
// proxy, so the variables are in force.
TEST(HttpClient, ThisMachineSpelledAnyWayNeverGoesThroughAProxy) {
  FakeRemote remote;
  remote.on("GET", "/api/health", FakeReply::text(200, "ok"));
  ConnectionCounter proxy;
  const std::string port = std::to_string(remote.port());
  struct ProxyKind {
    std::string url;
    std::vector<std::string> names;
  };
  const ProxyKind kinds[] = {
      {"http://" + proxy.address(), {"http_proxy", "https_proxy", "HTTPS_PROXY"}},
      {"http://" + proxy.address(), {"all_proxy"}},
      {"http://" + proxy.address(), {"ALL_PROXY"}},
      {"socks5h://" + proxy.address(), {"all_proxy"}},
      {"socks5h://" + proxy.address(), {"https_proxy", "http_proxy"}},
  };
  // The fake remote answers through these (it listens on 127.0.0.1).
  const std::string answered[] = {"http://127.1:" + port, "http://2130706433:" + port, "http://0x7f.0.0.1:" + port,
                                  "http://127.0.1:" + port, "http://LOCALHOST:" + port};
  // Nothing listens there: these fail, but at this machine's socket.
  const std::string refused[] = {"https://127.0.0.2:9",         "https://127.1:9",
                                 "https://127.255.255.254:9",   "https://[0:0:0:0:0:0:0:1]:9",
                                 "https://[::ffff:127.0.0.1]:9", "https://[::FFFF:7F00:1]:9",
                                 "https://localhost.:9",        "https://LocalHost.:9",
                                 "http://[0::1]:9",             "http://127.0.0.2:9",
                                 "https://caixa.localhost:9",   "https://0.0.0.0:9",
                                 "https://[::]:9"};
  kv::HttpClient client;
  client.request_timeout = 2000ms;
  client.connect_timeout = 1000ms;
  for (const ProxyKind& kind : kinds) {
    SCOPED_TRACE(kind.url + " in " + kind.names.front());
    const ProxyEnvironment environment(kind.url, kind.names);
    for (const std::string& base : answered) {
      auto reply = client.get(base + "/api/health");
      ASSERT_TRUE(reply.ok()) << base << ": " << reply.error().message;
      EXPECT_EQ(reply->status, 200) << base;
    }
    for (const std::string& base : refused) {
      EXPECT_FALSE(client.get(base + "/api/health").ok()) << base;
      EXPECT_EQ(proxy.count(), 0) << base << " went through the proxy";
    }
    // A proxy named first in http_proxy applies to http URLs, so the call elsewhere uses http
    // there and https for the other kinds.
    const std::string elsewhere = kind.names.front() == "http_proxy" ? "http://remoto.exemplo.invalid/api/health"
                                                                     : "https://remoto.exemplo.invalid/api/health";
    EXPECT_FALSE(client.get(elsewhere).ok());
    // Exactly one connection, the call elsewhere, shows the variables were read while the local
    // calls above bypassed them.
    EXPECT_EQ(proxy.count(), 1) << "a call elsewhere did not reach the proxy: the variables are not in force";
    proxy.reset();
  }
  // Each of the 5 answered spellings under each of the 5 kinds reaches the remote: 25 requests.
  EXPECT_EQ(remote.count("GET", "/api/health"), std::size(answered) * std::size(kinds));
}

TEST(HttpClient, StreamsChunksAndStopsOnRequest) {
  FakeRemote remote;
  remote.on("GET", "/s", FakeReply::event_stream({"data: 1", "data: 2", "data: 3"}, 5s, 20ms));
  kv::HttpClient client;
  client.request_timeout = 0ms;
  kv::HttpCall call;
  call.url = remote.base_url() + "/s";
  std::string seen;
  long status = 0;
  call.on_status = [&](long s) {
    status = s;
    return true;
  };
  call.on_data = [&](std::string_view chunk) {
    seen.append(chunk);
    // Returning false once "data: 2" has been seen ends the call before the stream's 5s are up.
    return seen.find("data: 2") == std::string::npos;
  };
  auto start = std::chrono::steady_clock::now();
  auto reply = client.send(call);
  // A call stopped by a callback reports failure.
  EXPECT_FALSE(reply.ok());  // stopped by the callback
  EXPECT_EQ(status, 200);
  // Event lines arrive with their newline terminator.
  EXPECT_NE(seen.find("data: 1\n"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(HttpClient, StallLimitEndsASilentStream) {
  FakeRemote remote;
  remote.on("GET", "/quiet", FakeReply::event_stream({}, 10s));
  kv::HttpClient client;
  client.request_timeout = 0ms;
  // The stream stays open and silent for 10s; the stall limit must end the call well before that.
  client.stall = kv::HttpStallLimit{1, 1000ms};
  kv::HttpCall call;
  call.url = remote.base_url() + "/quiet";
  call.on_data = [](std::string_view) { return true; };
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.send(call).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(HttpClient, SavesLargeBodyToFile) {
  FakeRemote remote;
  std::string big(300000, 'x');
  remote.on("GET", "/big", FakeReply::text(200, big));
  // Process id and port in the name keep separate test runs from sharing a directory.
  auto dir = std::filesystem::temp_directory_path() / ("kv-http-" + std::to_string(::getpid()) + "-" +
                                                       std::to_string(remote.port()));
  std::filesystem::create_directories(dir);
  kv::HttpCall call;
  call.url = remote.base_url() + "/big";
  call.save_to = dir / "out.bin";
  uint64_t last = 0;
  call.on_progress = [&](uint64_t got, uint64_t) {
    last = got;
    return true;
  };
  auto reply = kv::HttpClient{}.send(call);
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  EXPECT_TRUE(reply->body.empty());
  EXPECT_EQ(std::filesystem::file_size(call.save_to), big.size());
  // The body goes to the file instead of the reply, and the last progress report equals the full
  // size.
  EXPECT_EQ(last, big.size());
  std::filesystem::remove_all(dir);
}

TEST(HttpClient, BodyLimitFailsOversizedReplies) {
  FakeRemote remote;
  remote.on("GET", "/big", FakeReply::text(200, std::string(5000, 'y')));
  kv::HttpClient client;
  // A 5000-byte reply against a 1000-byte limit fails the call.
  client.max_body_bytes = 1000;
  EXPECT_FALSE(client.get(remote.base_url() + "/big").ok());
}

TEST(HttpStatusText, StandardPhrasesAndUnknownCodes) {
  EXPECT_EQ(kv::http_status_text(500), "500 Internal Server Error");
  EXPECT_EQ(kv::http_status_text(404), "404 Not Found");
  // An unknown code keeps its number followed by a placeholder phrase.
  EXPECT_EQ(kv::http_status_text(599), "599 <unknown status code>");
}
