/*
 * Runs the external print runner once per request and turns the result into a PrintOutcome. The
 * request is written as JSON on the runner's standard input through run_child, with a deadline.
 * Each way the child can end is sorted into a success carrying the strictly parsed reply, or a
 * failure marked retryable or not. Failures are retryable only for cases where the runner never
 * ran or reported failing before spooling.
 */
#include "printing/print_runner.h"

#include <unistd.h>

#include <system_error>

#include "printing/child_process.h"
#include "printing/print_protocol.h"
#include "printing/strict_json.h"
#include "store/text_filters.h"
#include "store/unicode_text.h"

namespace kv::printing {

using nlohmann::json;

namespace {

// UTF-8 text with invalid bytes replaced by U+FFFD.
std::string lossy_utf8(const std::string& bytes) {
  // Dumping with the replace handler turns invalid bytes into U+FFFD inside a JSON string. Parsing
  // it back gives the cleaned text.
  std::string quoted = json(bytes).dump(-1, ' ', false, json::error_handler_t::replace);
  return json::parse(quoted).get<std::string>();
}

// The runner's message: the first line of its error output, trimmed, at
// most 240 characters; a fixed text when it wrote none.
std::string runner_message(const std::string& err) {
  std::string text = lossy_utf8(err);
  // An empty error output, for example after a plain nonzero exit, gives the fixed refusal text.
  if (text.empty()) return kRefusedText;
  std::string_view line = text;
  // For example, "erro\r\nmais" keeps only "erro" once the "\r" is removed.
  if (auto nl = line.find('\n'); nl != std::string_view::npos) line = line.substr(0, nl);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return take_chars(trim_text(line), 240);
}

}  // namespace

std::filesystem::path default_print_runner_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, the empty path that results is refused by run_print_script as a
  // missing runner.
  if (ec) return {};
  return exe.parent_path() / kPrintRunnerName;
}

PrintOutcome run_print_script(const PrintRunnerOptions& options, const json& request) {
  std::error_code ec;
  // A missing or non-executable runner never ran, so the failure is retryable.
  if (options.program.empty() || !std::filesystem::is_regular_file(options.program, ec) ||
      ::access(options.program.c_str(), X_OK) != 0)
    return PrintOutcome::failed(kRunnerMissingText, true);

  const std::string input = request.dump(-1, ' ', false, json::error_handler_t::replace);
  ChildLimits limits;
  limits.deadline = options.deadline;
  ChildOutcome run = run_child({options.program.string()}, input, limits);
  switch (run.kind) {
    // A child that failed to start did not run, so it is retryable too.
    case ChildOutcome::Kind::StartFailed:
      return PrintOutcome::failed(kStartFailedPrefix + run.system_error, true);
    // The outcomes from here down are not retryable, because the runner may already have handed
    // the job over.
    case ChildOutcome::Kind::WaitFailed:
      return PrintOutcome::failed(run.system_error, false);
    case ChildOutcome::Kind::TimedOut:
      return PrintOutcome::failed(kTimedOutText, false);
    case ChildOutcome::Kind::Signalled:
      return PrintOutcome::failed(runner_message(run.err), false);
    case ChildOutcome::Kind::Exited:
      break;
  }
  // A nonzero exit is retryable only with kRunnerFailedBeforeSpooling.
  if (run.exit_code != kRunnerOk)
    return PrintOutcome::failed(runner_message(run.err), run.exit_code == kRunnerFailedBeforeSpooling);
  // A write error counts as a failure even after a clean exit.
  if (!run.write_error.empty()) return PrintOutcome::failed(run.write_error, false);
  if (run.out_overflow) return PrintOutcome::failed(std::string(kInvalidReplyPrefix) + "resposta longa demais", false);
  auto reply = parse_strict_json(run.out);
  if (!reply) return PrintOutcome::failed(kInvalidReplyPrefix + reply.error().message, false);
  return PrintOutcome::success(std::move(reply).value());
}

PrintRunner program_print_runner(PrintRunnerOptions options) {
  // The options are moved into the closure, so the runner does not depend on the caller's copy.
  return [options = std::move(options)](const json& request) { return run_print_script(options, request); };
}

PrintOutcome list_printers(const PrintRunner& runner) { return runner(list_request()); }

Status print_test_page(const PrintRunner& runner, const std::string& printer, Station station) {
  auto outcome = runner(
      print_request(printer, station, {"Teste de impressão do Kivrotan", "Impressora configurada para este setor."}));
  if (!outcome.ok()) return Error(outcome.failure.message);
  return {};
}

}  // namespace kv::printing
