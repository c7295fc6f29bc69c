// The print runner protocol, shared by the program (the parent) and the
// runner kivrotan-print (the child).
//
// The parent writes one request as compact JSON on the runner's standard
// input and closes it:
//   {"action":"list"}
//   {"action":"print","printer":NAME,"station":"BAR"|"COZINHA","lines":[...]}
// The runner answers on standard output with one JSON value (the array of
// usable printer names for "list", true for "print") and exits with
//   0  success;
//   1  failure after the job was handed to the print system (it may print);
//   2  failure before that, or once the print system's word shows that the
//      job will not print (nothing can have printed).
// On failure the runner writes its message as one line on standard error.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "printing/station.h"

namespace kv::printing {

inline constexpr const char* kPrintRunnerName = "kivrotan-print";

// The runner stops itself this many seconds after it started (exit code 2,
// or 1 once the job was handed over), a little before the program gives up
// on it at 25 s; and it ends when the program that started it ends.
inline constexpr unsigned kRunnerTimeLimitSeconds = 22;

inline constexpr int kRunnerOk = 0;
inline constexpr int kRunnerFailedWhileSpooling = 1;
inline constexpr int kRunnerFailedBeforeSpooling = 2;

// The runner's own messages (without accents, as the print system writes
// them to its logs).
inline constexpr const char* kPrinterNotUsableText =
    "A impressora escolhida nao esta disponivel para impressao automatica.";
inline constexpr const char* kPrinterInvalidText = "Impressora invalida no Windows.";
inline constexpr const char* kNoPrintableAreaText = "Papel configurado sem area de impressao.";

nlohmann::json list_request();
nlohmann::json print_request(const std::string& printer, Station station, const std::vector<std::string>& lines);

}  // namespace kv::printing
