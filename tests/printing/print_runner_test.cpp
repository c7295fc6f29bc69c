/*
 * Drives run_print_script against small shell scripts that play the print runner. Each script
 * reads the JSON request on standard input, may reply with JSON on standard output, and may write
 * a message on standard error and pick an exit code. The fixture gives every script a fresh name
 * in one temporary folder, so cases within a test never overwrite each other. Outcomes are checked
 * for success, the exact failure message and the retryable flag. Timing cases also check that no
 * script behaviour keeps the caller past the deadline. Two tests look elsewhere: descriptor
 * inheritance in run_child, and the list and test-page helpers over a fake PrintRunner.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "printing/child_process.h"
#include "printing/print_protocol.h"
#include "printing/print_runner.h"
#include "store/temp_dir.h"
#include "support/inheritable_descriptors.h"

namespace kv::printing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Fake runners: small shell scripts that stand in for kivrotan-print.
class PrintRunnerProtocol : public ::testing::Test {
 protected:
  // Prepends a /bin/sh line and sets mode 0700, so the file runs directly as a program.
  std::filesystem::path script(const std::string& name, const std::string& body) {
    auto path = dir / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }
  PrintOutcome run(const std::string& body, json request = list_request(),
                   std::chrono::milliseconds deadline = 10s) {
    // Pre-increment yields runner-1, runner-2 and so on, one new file per call.
    return run_print_script({script("runner-" + std::to_string(++count), body), deadline}, request);
  }

  kv::testing::TempDir dir;
  int count = 0;
};

TEST_F(PrintRunnerProtocol, TheReplyIsTheJsonOnStandardOutput) {
  auto listed = run(R"(cat >/dev/null; printf '["Epson TM-T20","Bematech"]\n')");
  ASSERT_TRUE(listed.ok()) << listed.failure.message;
  EXPECT_EQ(*listed.reply, json::array({"Epson TM-T20", "Bematech"}));

  // The request arrives whole, as compact JSON, and standard input is closed.
  json request = print_request("Epson", Station::Cozinha, {"Mesa 4", "2x Água", "Obs.: sem gelo"});
  // cat echoes the request as the reply, so equality shows it arrived whole and parses back
  // unchanged.
  auto echoed = run("cat", request);
  ASSERT_TRUE(echoed.ok()) << echoed.failure.message;
  EXPECT_EQ(*echoed.reply, request);
  // read takes only the first line, so true proves the request is sent as one compact line.
  auto compact = run(R"(read line; [ "$line" = '{"action":"list"}' ] && echo true || echo false)");
  ASSERT_TRUE(compact.ok()) << compact.failure.message;
  EXPECT_EQ(*compact.reply, json(true));
}

// Traced from the cases: exit 2 is retryable, while exit 1, exit 3 and a signal are not. The
// message is the first line of standard error, trimmed of spaces and the carriage return. It is
// cut to 240 characters, which is 240 bytes of e and 480 bytes of two-byte é.
TEST_F(PrintRunnerProtocol, ExitCodesDecideTheMessageAndWhetherARetryIsSafe) {
  const std::string long_line(300, 'e');
  std::string accented;
  for (int i = 0; i < 300; ++i) accented += "é";
  struct Case {
    const char* name;
    std::string body;
    std::string message;
    bool retryable;
  } cases[] = {
      {"exit 2", "cat >/dev/null; printf 'A impressora sumiu\\r\\nsegunda linha\\n' >&2; exit 2", "A impressora sumiu",
       true},
      {"exit 1", "cat >/dev/null; echo '  papel acabou  ' >&2; exit 1", "papel acabou", false},
      {"exit 3 without a message", "cat >/dev/null; exit 3", "O Windows recusou a impressão.", false},
      {"300 characters", "cat >/dev/null; echo " + long_line + " >&2; exit 2", long_line.substr(0, 240), true},
      {"300 two-byte characters", "cat >/dev/null; echo " + accented + " >&2; exit 1", accented.substr(0, 480), false},
      {"killed by a signal", "cat >/dev/null; echo morto >&2; kill -9 $$", "morto", false},
      {"empty output", "cat >/dev/null; exit 0", "", false},
      {"garbage", "cat >/dev/null; echo 'ok!'", "", false},
      {"two values", "cat >/dev/null; echo 'true true'", "", false},
      {"repeated member", R"(cat >/dev/null; echo '{"a":1,"a":2}')", "", false},
  };
  for (const auto& c : cases) {
    auto out = run(c.body);
    ASSERT_FALSE(out.ok()) << c.name;
    // An empty expected message marks a reply that is not exactly one duplicate-free JSON value. A
    // zero exit with such output still fails with the invalid-reply prefix.
    if (c.message.empty())
      EXPECT_TRUE(out.failure.message.starts_with("Resposta de impressão inválida: ")) << c.name << ": "
                                                                                      << out.failure.message;
    else
      EXPECT_EQ(out.failure.message, c.message) << c.name;
    EXPECT_EQ(out.failure.retryable, c.retryable) << c.name;
  }
}

TEST_F(PrintRunnerProtocol, AMissingRunnerIsARetryableFailure) {
  // A path that does not exist gives a fixed message and stays retryable.
  auto missing = run_print_script({dir / "nao-existe", 5s}, list_request());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.failure.message, "Programa de impressão do Kivrotan indisponível.");
  EXPECT_TRUE(missing.failure.retryable);

  auto path = script("sem-permissao", "echo true");
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  if (::access(path.c_str(), X_OK) != 0) {  // root may execute anything
    auto not_executable = run_print_script({path, 5s}, list_request());
    EXPECT_FALSE(not_executable.ok());
    EXPECT_TRUE(not_executable.failure.retryable);
  }
  auto bad_interpreter = dir / "interpretador";
  std::ofstream(bad_interpreter) << "#!/nao/existe/sh\necho true\n";
  std::filesystem::permissions(bad_interpreter, std::filesystem::perms::owner_all);
  // An interpreter line naming a missing shell makes the start itself fail, reported with the
  // start-failure prefix and retryable.
  auto not_started = run_print_script({bad_interpreter, 5s}, list_request());
  ASSERT_FALSE(not_started.ok());
  EXPECT_TRUE(not_started.failure.message.starts_with("Falha ao iniciar impressão: ")) << not_started.failure.message;
  EXPECT_TRUE(not_started.failure.retryable);
}

// None of these may hold the caller past the deadline (here 400 ms, instead
// of 25 s): the request is written, and both outputs read, in one loop.
TEST_F(PrintRunnerProtocol, NoRunnerHoldsTheCallerPastTheDeadline) {
  std::vector<std::string> big_lines(4000, std::string(100, 'x'));  // far more than a pipe holds
  json big = print_request("P", Station::Bar, big_lines);
  struct Case {
    const char* name;
    std::string body;
    json request;
  } cases[] = {
      {"sleeps", "sleep 30", list_request()},
      {"leaves a child holding its output", "sleep 30 & exec sleep 30", list_request()},
      {"never reads a large request", "sleep 30", big},
      {"floods its output", "yes", list_request()},
      {"floods its error output", "yes >&2", list_request()},
      {"floods both without reading", "yes & yes >&2", big},
  };
  // Each case would block a naive caller another way. The cases are a sleep, a background child
  // still holding the output pipe after the shell ends, a full input pipe, and an endless stream
  // on either output. All must end as the same non-retryable timeout.
  for (const auto& c : cases) {
    auto started = std::chrono::steady_clock::now();
    auto out = run(c.body, c.request, 400ms);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(out.ok()) << c.name;
    EXPECT_EQ(out.failure.message, "O Windows demorou para responder. Confira a fila de impressão.") << c.name;
    EXPECT_FALSE(out.failure.retryable) << c.name;
    // The 10 s bound leaves room for killing and reaping after the 400 ms deadline.
    EXPECT_LT(took, 10s) << c.name;
  }
}

// A runner that leaves a helper in a session of its own (out of reach of
// its process group) still holding its output: once the runner has exited,
// its exit code decides within about a second, not at the deadline.
TEST_F(PrintRunnerProtocol, AHelperHoldingTheOutputDoesNotHideTheExitCode) {
  // The helper notes its number once it is in its own session, and the
  // runner ends only then.
  const std::string pid_file = (dir / "helper.pid").string();
  // The helper writes its PID only from inside its new session, and the runner polls until that
  // file is non-empty. The runner therefore replies or exits only once the helper is detached and
  // still holds standard output.
  const std::string helper = "setsid sh -c 'echo $$ > " + pid_file + "; exec sleep 30' </dev/null & while [ ! -s " +
                             pid_file + " ]; do sleep 0.01; done; ";
  struct Case {
    const char* name;
    std::string body;
    bool ok;
    std::string message;
    bool retryable;
  } cases[] = {
      {"printed", "cat >/dev/null; " + helper + "echo true", true, "", false},
      {"refused before printing", "cat >/dev/null; " + helper + "echo 'Impressora sumiu' >&2; exit 2", false,
       "Impressora sumiu", true},
      {"failed while printing", "cat >/dev/null; " + helper + "echo 'Papel acabou' >&2; exit 1", false,
       "Papel acabou", false},
  };
  for (const auto& c : cases) {
    auto started = std::chrono::steady_clock::now();
    auto out = run(c.body, list_request(), 20s);
    auto took = std::chrono::steady_clock::now() - started;
    // The helper outlives the runner, so its PID is read back and it is killed before the next
    // case reuses the file.
    pid_t left = 0;
    std::ifstream(pid_file) >> left;
    std::filesystem::remove(pid_file);
    if (left > 0) ::kill(left, SIGKILL);
    EXPECT_GT(left, 0) << c.name;
    // Under 3 s against a 20 s deadline shows the exit was acted on without waiting for the held
    // output to close.
    EXPECT_LT(took, 3s) << c.name;
    ASSERT_EQ(out.ok(), c.ok) << c.name << ": " << out.failure.message;
    if (c.ok) {
      EXPECT_EQ(*out.reply, json(true)) << c.name;
    } else {
      EXPECT_EQ(out.failure.message, c.message) << c.name;
      EXPECT_EQ(out.failure.retryable, c.retryable) << c.name;
    }
  }
}

// Descriptors of this process, close-on-exec or not (Asio's sockets are
// not), never reach a helper: it starts with 0, 1 and 2 alone.
TEST(ChildProcess, AChildInheritsOnlyItsStandardDescriptors) {
  // Keeps extra descriptors open, some without close-on-exec, while the child runs.
  kv::testing::InheritableDescriptors held;
  ASSERT_TRUE(held.ok());
  ChildLimits limits;
  limits.deadline = 10s;
  auto run = run_child(kv::testing::kListOwnDescriptors, "", limits);
  ASSERT_EQ(run.kind, ChildOutcome::Kind::Exited) << run.system_error;
  // The child prints its open descriptors one per line.
  EXPECT_EQ(run.out, "0\n1\n2\n");
}

TEST_F(PrintRunnerProtocol, ARunnerThatEndsWithoutReadingItsRequest) {
  std::vector<std::string> big_lines(4000, std::string(100, 'x'));
  json big = print_request("P", Station::Bar, big_lines);
  // Success without the whole request: it may have printed something else.
  auto ok_unread = run("echo true", big);
  ASSERT_FALSE(ok_unread.ok());
  EXPECT_FALSE(ok_unread.failure.retryable);
  EXPECT_FALSE(ok_unread.failure.message.empty());
  // A failure before printing stays retryable whatever happened to the input.
  auto refused = run("echo 'Impressora invalida no Windows.' >&2; exit 2", big);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.failure.message, "Impressora invalida no Windows.");
  EXPECT_TRUE(refused.failure.retryable);
}

TEST_F(PrintRunnerProtocol, AHugeReplyIsRefusedWithoutHanging) {
  // About 3 MB of spaces come before the value. The script drains its input first, so only the
  // reply's size is at play.
  auto out = run("cat >/dev/null; head -c 3000000 /dev/zero | tr '\\0' ' '; echo true");
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(out.failure.message.starts_with("Resposta de impressão inválida: ")) << out.failure.message;
  EXPECT_FALSE(out.failure.retryable);
}

TEST_F(PrintRunnerProtocol, TestPageAndListing) {
  std::vector<json> seen;
  // The fake records every request and succeeds only for list, so the test page's message comes
  // straight from it.
  PrintRunner fake = [&](const json& request) {
    seen.push_back(request);
    return request["action"] == "list" ? PrintOutcome::success(json::array({"P1"}))
                                       : PrintOutcome::failed("A impressora sumiu", true);
  };
  EXPECT_EQ(*list_printers(fake).reply, json::array({"P1"}));
  auto test = print_test_page(fake, " P1 ", Station::Bar);
  ASSERT_FALSE(test.ok());
  EXPECT_EQ(test.error().message, "A impressora sumiu");
  ASSERT_EQ(seen.size(), 2u);
  // The printer name passes as given, spaces included, with the station by its upper-case name and
  // two fixed lines.
  EXPECT_EQ(seen[1], (json{{"action", "print"},
                           {"printer", " P1 "},
                           {"station", "BAR"},
                           {"lines", {"Teste de impressão do Kivrotan", "Impressora configurada para este setor."}}}));
}

}  // namespace
}  // namespace kv::printing
