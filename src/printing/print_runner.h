// run_print_script: every print and printer listing goes through one run of
// the print runner program (kivrotan-print, beside the program), with the
// request on its standard input, at most 25 seconds, and its exit code,
// standard output and standard error turned into a reply or a PrintFailure.
//
// A failure is retryable only when the job certainly did not reach the print
// system (the runner stopped before handing it over, or never ran), so that
// printing the same items again cannot print them twice. Blocking: callers
// run it on worker threads, never on the main thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "printing/station.h"
#include "store/result.h"

namespace kv::printing {

inline constexpr const char* kRunnerMissingText = "Programa de impressão do Kivrotan indisponível.";
inline constexpr const char* kStartFailedPrefix = "Falha ao iniciar impressão: ";
inline constexpr const char* kTimedOutText = "O Windows demorou para responder. Confira a fila de impressão.";
inline constexpr const char* kInvalidReplyPrefix = "Resposta de impressão inválida: ";
inline constexpr const char* kRefusedText = "O Windows recusou a impressão.";

struct PrintFailure {
  std::string message;
  bool retryable = false;
};

// The reply value of a run, or its failure.
struct PrintOutcome {
  std::optional<nlohmann::json> reply;
  PrintFailure failure;  // meaningful when reply is empty

  bool ok() const { return reply.has_value(); }
  static PrintOutcome success(nlohmann::json value) { return {std::move(value), {}}; }
  static PrintOutcome failed(std::string message, bool retryable) {
    return {std::nullopt, {std::move(message), retryable}};
  }
};

// The way the print queue and the commands run one request (the program
// below, or a stand-in in tests).
using PrintRunner = std::function<PrintOutcome(const nlohmann::json& request)>;

struct PrintRunnerOptions {
  std::filesystem::path program;  // the runner executable
  std::chrono::milliseconds deadline{25000};
};

// The runner beside the running program's own executable.
std::filesystem::path default_print_runner_path();

PrintOutcome run_print_script(const PrintRunnerOptions& options, const nlohmann::json& request);

// A PrintRunner over run_print_script.
PrintRunner program_print_runner(PrintRunnerOptions options);

// {"action":"list"}: the array of usable printer names.
PrintOutcome list_printers(const PrintRunner& runner);

// Two lines under the station's heading on the printer (exactly as given);
// the failure's message when it does not print.
Status print_test_page(const PrintRunner& runner, const std::string& printer, Station station);

}  // namespace kv::printing
