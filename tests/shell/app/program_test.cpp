// Black-box tests: the real program, headless, over real HTTP.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "build_settings.h"
#include "shell/app/program_fixture.h"
#include "shell/health_check.h"
#include "shell/http_test_client.h"

namespace {

using kvtest::Program;
using kvtest::request;
using kvtest::RequestOptions;
namespace fs = std::filesystem;

// The sign-in page of the service, the start URL when none is configured.
const std::string kSignInLine = std::string("URL inicial: ") + kv::build::kWebOrigin + "/entrar";

// Each test gets its own temporary home folder, removed afterwards, so the data folder that the
// program keeps under it starts empty in every test.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { home = kvtest::make_temp_dir("home"); }
  void TearDown() override { fs::remove_all(home); }
  fs::path home;
};

// One running program shared by the read-only HTTP checks.
class RunningProgramTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // Started on the test's home; wait_for_port gives 0 when no port is reported, and setup then
    // fails with the program's stdout and stderr attached.
    program = std::make_unique<Program>(home);
    ASSERT_TRUE(program->started());
    port = program->wait_for_port();
    ASSERT_NE(port, 0) << program->out() << program->err();
    // Requests go to the port the program reported, which need not be the preferred 47820 when
    // that one is busy.
    base = "http://127.0.0.1:" + std::to_string(port);
  }
  void TearDown() override {
    // The Program object is dropped before ProgramTest::TearDown removes the home folder it was
    // started on.
    program.reset();
    ProgramTest::TearDown();
  }
  std::unique_ptr<Program> program;
  int port = 0;
  std::string base;
};

TEST_F(RunningProgramTest, AnswersHealthAndHead) { kvtest::expect_health_and_head(base); }

TEST_F(RunningProgramTest, AnswersTheRouterEdges) {
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;
  };
  // A trailing slash is not folded onto /api/health, and a known path with an unsupported method
  // gets 405 with an empty body rather than the JSON 404.
  const Case cases[] = {
      {"GET", "/api/unknown", 404, R"({"error":"Endpoint não encontrado."})"},
      {"GET", "/api/health/", 404, R"({"error":"Endpoint não encontrado."})"},
      {"POST", "/api/nothing/x/y", 404, R"({"error":"Endpoint não encontrado."})"},
      {"DELETE", "/api/health", 405, ""},
      {"OPTIONS", "/api/health", 405, ""},
      {"POST", "/api/realtime", 405, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto r = request(c.method, base + c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    // Only the 405 answers are checked for an allow header, and it reads GET,HEAD for both
    // /api/health and /api/realtime.
    if (c.status == 405) {
      EXPECT_EQ(r.header("allow"), "GET,HEAD");
    }
  }
}

TEST_F(RunningProgramTest, RefusesBodiesOverTwoMebibytes) {
  RequestOptions opts;
  // 3 MiB (3145728 bytes) against the 2 MiB (2097152 bytes) limit named by the test, so the body
  // is refused while it is buffered.
  opts.body = std::string(3 * 1024 * 1024, 'x');
  opts.headers.push_back("Content-Type: application/json");
  auto r = request("POST", base + "/api/health", opts);
  EXPECT_EQ(r.status, 413);
  EXPECT_TRUE(r.body.starts_with("Failed to buffer the request body: ")) << r.body;
  // A later plain GET shows that the refused upload left the server answering.
  EXPECT_EQ(request("GET", base + "/api/health").status, 200);
}

TEST_F(RunningProgramTest, RefusesForeignHostNames) {
  RequestOptions opts;
  // The foreign name keeps the program's own port, so the 403 comes from the host name alone; the
  // same request with localhost is then answered with 200.
  opts.headers.push_back("Host: attacker.example:" + std::to_string(port));
  auto r = request("GET", base + "/api/health", opts);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, R"({"error":"Host não permitido."})");
  opts.headers = {"Host: localhost:" + std::to_string(port)};
  EXPECT_EQ(request("GET", base + "/api/health", opts).status, 200);
}

TEST_F(RunningProgramTest, EventStreamStartsWithConnected) {
  // A raw socket is used because the event stream stays open; the event ends with a blank line,
  // which is what read_until waits for.
  kvtest::RawConnection sse(port);
  ASSERT_TRUE(sse.send(kvtest::stream_request(port)));
  ASSERT_TRUE(sse.read_until("\"type\":\"connected\"}\n\n", 10000)) << sse.received();
  EXPECT_NE(sse.received().find("HTTP/1.1 200 OK"), std::string::npos);
  EXPECT_NE(sse.received().find("data: {\"timestamp\":"), std::string::npos);
  // HEAD on the stream route is checked on its own for status 200 and the event-stream content
  // type.
  auto h = request("HEAD", base + "/api/realtime");
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.header("content-type"), "text/event-stream");
}

TEST_F(RunningProgramTest, UsesTheDataFolderUnderXdgDataHome) {
  // The expected path is spelled out from home, so the test fails if the program's folder name or
  // database file name changes.
  const fs::path db = home / "data" / "br.com.kivrotan.desktop" / "kivrotan.db";
  EXPECT_TRUE(fs::exists(db));
  EXPECT_NE(program->out().find("Banco local: " + db.string()), std::string::npos) << program->out();
  EXPECT_NE(program->out().find(kSignInLine), std::string::npos);
}

TEST_F(RunningProgramTest, SecondStartHandsOverAndEnds) {
  // The second start on the same home must end with 0 without ever printing "Servidor local",
  // while the first program keeps answering.
  Program second(home);
  EXPECT_EQ(second.wait_exit(), 0) << second.err();
  EXPECT_NE(second.out().find("já está em execução"), std::string::npos) << second.out();
  EXPECT_EQ(second.out().find("Servidor local"), std::string::npos);
  EXPECT_EQ(request("GET", base + "/api/health").status, 200);

  // Another data folder is another instance.
  fs::path other = kvtest::make_temp_dir("other");
  {
    // Scoped so that this program is stopped and waited for before its data folder is removed.
    Program third(other);
    EXPECT_NE(third.wait_for_port(), 0) << third.err();
    third.signal(SIGTERM);
    EXPECT_EQ(third.wait_exit(), 0);
  }
  fs::remove_all(other);
}

TEST_F(ProgramTest, EndsWithZeroOnTermAndInt) {
  // A fresh program for each signal, because each one ends the program it is sent to.
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    Program p(home);
    ASSERT_NE(p.wait_for_port(), 0) << p.err();
    p.signal(sig);
    EXPECT_EQ(p.wait_exit(), 0) << p.err();
  }
}

TEST_F(ProgramTest, TakesAnotherPortWhenThePreferredOneIsBusy) {
  // SOCK_CLOEXEC keeps this socket out of the program started below, so only the test holds the
  // port.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  // Binds over connections left in TIME_WAIT, like the program does.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(47820);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Other tests start the program too, and it takes 47820 while they run:
  // wait until this test holds the port itself, so it stays busy throughout.
  bool held = false;
  // Up to 300 tries, 100 ms apart, which is about 30 seconds before the test is skipped.
  for (int i = 0; i < 300 && !held; ++i) {
    held = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!held) {
    ::close(fd);
    GTEST_SKIP() << "port 47820 stayed taken by another program";
  }
  Program p(home);
  int port = p.wait_for_port();
  ::close(fd);
  ASSERT_NE(port, 0) << p.err();
  EXPECT_NE(port, 47820);
  EXPECT_EQ(request("GET", "http://127.0.0.1:" + std::to_string(port) + "/api/health").status, 200);
}

TEST_F(ProgramTest, StartUrlRules) {
  struct Case {
    const char* value;
    // Cases with -1 must keep running and are then stopped with SIGTERM; any other value is the
    // exit code expected, 101 for an unusable URL.
    int exit;            // -1: keeps running
    const char* output;  // expected in stdout (running) or stderr (fatal)
  };
  const Case cases[] = {
      {"https://", 101, "URL SaaS válida: empty host"},
      {"http://exa mple.com", 101, "URL SaaS válida: "},
      {"http://127.0.0.1:99999/", 101, "URL SaaS válida: invalid port number"},
      {"https://exemplo.com.br/painel", -1, "URL inicial: https://exemplo.com.br/painel"},
      {"HTTPS://exemplo.com.br", -1, kSignInLine.c_str()},
      {"ftp://exemplo.com.br", -1, kSignInLine.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Program p(home, {{"KIVROTAN_DESKTOP_URL", std::string(c.value)}});
    if (c.exit == -1) {
      ASSERT_NE(p.wait_for_port(), 0) << p.err();
      EXPECT_NE(p.out().find(c.output), std::string::npos) << p.out();
      p.signal(SIGTERM);
      EXPECT_EQ(p.wait_exit(), 0);
    } else {
      EXPECT_EQ(p.wait_exit(), c.exit);
      EXPECT_NE(p.err().find(c.output), std::string::npos) << p.err();
    }
  }
}

TEST_F(ProgramTest, StoreFailureIsFatal) {
  // The data folder's place is taken by a file.
  fs::create_directories(home / "data");
  // A regular file stands where the data folder should be, so the store cannot open and the
  // program ends with 101.
  std::ofstream(home / "data" / "br.com.kivrotan.desktop") << "not a folder";
  Program p(home);
  EXPECT_EQ(p.wait_exit(), 101);
  EXPECT_NE(p.err().find("Falha ao inicializar SQLite local do Kivrotan: "), std::string::npos) << p.err();
}

TEST_F(ProgramTest, ServesTheFrontEndInstalledBesideTheProgram) {
  // <prefix>/bin/kivrotan with <prefix>/share/kivrotan/ui.
  fs::path prefix = home / "prefix";
  fs::create_directories(prefix / "bin");
  // The program under test is copied into a prefix layout, so it has to find share/kivrotan/ui
  // relative to its own place.
  fs::copy_file(KIVROTAN_PROGRAM, prefix / "bin" / "kivrotan");
  fs::path ui = prefix / "share" / "kivrotan" / "ui";
  fs::create_directories(ui / "assets");
  std::ofstream(ui / "index.html") << "<html>kivrotan</html>";
  std::ofstream(ui / "assets" / "app-1a2b.js") << "console.log(1)";
  // secret.txt sits beside ui, outside it, so finding its text in any answer would show a path
  // reaching out of the ui folder.
  std::ofstream(prefix / "share" / "kivrotan" / "secret.txt") << "secret";

  Program p(home, {}, prefix / "bin" / "kivrotan");
  int port = p.wait_for_port();
  ASSERT_NE(port, 0) << p.err();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto index = request("GET", base + "/");
  EXPECT_EQ(index.body, "<html>kivrotan</html>");
  EXPECT_EQ(index.header("cache-control"), "no-cache");
  // A path with no file behind it is answered with index.html, as a single-page front end needs
  // for its own routes.
  auto app = request("GET", base + "/painel/pdv");
  EXPECT_EQ(app.body, "<html>kivrotan</html>");
  auto js = request("GET", base + "/assets/app-1a2b.js");
  EXPECT_EQ(js.body, "console.log(1)");
  EXPECT_EQ(js.header("content-type"), "text/javascript");
  EXPECT_EQ(js.header("cache-control"), "public, max-age=31536000, immutable");

  // Traversal attempts stay inside, whether curl normalises the path or not.
  kvtest::RawConnection raw(port);
  // Sent over a raw socket so the .. segments reach the program unchanged; the answer must be
  // index.html and the connection closed.
  ASSERT_TRUE(raw.send("GET /assets/../../secret.txt HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nConnection: close\r\n\r\n"));
  EXPECT_TRUE(raw.closed_by_peer());
  EXPECT_EQ(raw.received().find("secret"), std::string::npos);
  EXPECT_NE(raw.received().find("<html>kivrotan</html>"), std::string::npos);

  // With ui removed while the program runs, the next request gets the plain-text 404, so the
  // folder is looked up per request and not only at start.
  fs::remove_all(ui);
  auto missing = request("GET", base + "/");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Interface Kivrotan Desktop não encontrada. Execute npm run desktop:ui.");
  EXPECT_EQ(missing.header("content-type"), "text/plain; charset=utf-8");
}

}  // namespace

namespace {

TEST_F(RunningProgramTest, OversizedRequestLinesAndHeadersAreAnsweredBeforeClosing) {
  struct Case {
    std::string request;
    const char* status_line;
    const char* body;
  };
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // A 10 KiB query string must get 414, and a 100 KiB header must get 431.
  const Case cases[] = {
      {"GET /api/health?q=" + std::string(10 * 1024, 'a') + " HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 414",
       "{\"error\":\"Endereço da requisição grande demais.\"}"},
      {"GET /api/health HTTP/1.1\r\n" + host + "X-Big: " + std::string(100 * 1024, 'b') + "\r\n\r\n", "HTTP/1.1 431",
       "{\"error\":\"Cabeçalhos da requisição grandes demais.\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status_line);
    kvtest::RawConnection conn(port);
    ASSERT_TRUE(conn.send(c.request));
    EXPECT_TRUE(conn.read_until(c.body)) << conn.received().substr(0, 300);
    EXPECT_TRUE(conn.received().starts_with(c.status_line)) << conn.received().substr(0, 300);
    EXPECT_NE(conn.received().find("Content-Type: application/json"), std::string::npos);
    // Each oversized request gets its JSON answer before the server closes that connection.
    EXPECT_TRUE(conn.closed_by_peer());
    // Other connections are still answered.
    EXPECT_EQ(request("GET", base + "/api/health").status, 200);
  }
}

}  // namespace
