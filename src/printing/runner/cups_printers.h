// The print system as the runner sees it: the usable printers of the CUPS
// server (local queues with a device, not file, PDF or fax queues), the
// paper a printer uses by default, and handing a PDF job to a printer.
#pragma once

#include <string>
#include <vector>

#include "printing/runner/ticket_document.h"
#include "store/result.h"

namespace kv::printing {

// Names of the usable printers, in the server's order; the error is the
// server's text.
Result<std::vector<std::string>> usable_printers();

// A usable printer chosen by name (letter case ignored), ready to print.
class CupsPrinter {
 public:
  ~CupsPrinter();
  CupsPrinter(CupsPrinter&&) noexcept;
  CupsPrinter(const CupsPrinter&) = delete;
  CupsPrinter& operator=(const CupsPrinter&) = delete;
  CupsPrinter& operator=(CupsPrinter&&) = delete;

  // Fails with "A impressora escolhida nao esta disponivel para impressao
  // automatica." for a name that is not usable.
  static Result<CupsPrinter> open(const std::string& name);

  // The printer's default paper with its printable area, as the server
  // tells it (else the paper the queue names, else A4, all printable).
  PageGeometry page() const;

  // Hands the PDF to the printer as one job named `title`.
  Status submit(const std::string& title, const std::string& pdf);

 private:
  struct State;
  explicit CupsPrinter(State* state) : state_(state) {}
  State* state_;
};

}  // namespace kv::printing
