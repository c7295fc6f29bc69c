// The print system as the runner sees it: one connection to the CUPS
// scheduler that the client settings name (CUPS_SERVER, client.conf), the
// usable printers of that server (local queues with a device, not file, PDF
// or fax queues), the paper a printer uses by default, and handing a PDF job
// to a printer.
//
// No conversation with the scheduler can hold the runner: connecting has a
// time limit, and so has the scheduler's silence over the whole
// conversation. Failures name their cause: "Sistema de impressão
// indisponível: " and why, when the scheduler cannot be reached or does not
// answer; "A impressora recusou o trabalho: " and the scheduler's reason,
// when it refuses a job.
#pragma once

#include <csignal>
#include <string>
#include <vector>

#include "printing/runner/ticket_document.h"
#include "store/result.h"

namespace kv::printing {

inline constexpr const char* kPrintSystemUnavailablePrefix = "Sistema de impressão indisponível: ";
inline constexpr const char* kJobRefusedPrefix = "A impressora recusou o trabalho: ";

// Names of the usable printers, in the server's order.
Result<std::vector<std::string>> usable_printers();

// A usable printer chosen by name (compared with full Unicode case folding),
// ready to print.
class CupsPrinter {
 public:
  ~CupsPrinter();
  CupsPrinter(CupsPrinter&&) noexcept;
  CupsPrinter(const CupsPrinter&) = delete;
  CupsPrinter& operator=(const CupsPrinter&) = delete;
  CupsPrinter& operator=(CupsPrinter&&) = delete;

  // Fails with "A impressora escolhida nao esta disponivel para impressao
  // automatica." for a name that is not usable (a name with a NUL in it
  // included).
  static Result<CupsPrinter> open(const std::string& name);

  // The printer's default paper with its printable area, as the server
  // tells it (else the paper the queue names, else A4, all printable).
  PageGeometry page() const;

  // Hands the PDF to the printer as one job named `title`. `handed_over`
  // is set once the whole document has gone out and only the scheduler's
  // verdict is awaited: a failure before that left nothing that can print
  // (a job the scheduler created is cancelled again); after it, the job may
  // print.
  Status submit(const std::string& title, const std::string& pdf, volatile std::sig_atomic_t& handed_over);

 private:
  struct State;
  explicit CupsPrinter(State* state) : state_(state) {}
  State* state_;
};

}  // namespace kv::printing
