// The print system as the runner sees it: one connection to the CUPS
// scheduler that the client settings name (CUPS_SERVER, client.conf), the
// usable printers of that server (local queues with a device, not file, PDF
// or fax queues), the paper a printer uses by default, and handing a PDF job
// to a printer.
//
// No conversation with the scheduler can hold the runner: connecting has a
// time limit, and so has the scheduler's silence over the whole
// conversation. A job counts as printed only on the scheduler's own word:
// its answer to the document, unless that answer shows the job cancelled or
// aborted; or, when that answer is lost, the job's state asked afresh over a
// new connection, when it shows the job printing or printed, or waiting
// (pending or held) with its document; never on what an earlier request
// left behind. Failures name their cause: "Sistema de impressão
// indisponível: " and why this connection gave no answer (it was closed,
// reset, or stayed silent), when the scheduler cannot be reached or does
// not answer; "A impressora recusou o trabalho: " and the scheduler's
// reason, when its answer refuses a job; "O sistema de impressão cancelou o
// trabalho." when the job's state says it was cancelled or aborted; "O
// sistema de impressão não recebeu o documento: " and why the answer was
// lost, when the job's state shows it waiting without its document (the job
// is then cancelled); "O sistema de impressão não confirmou o trabalho: "
// and why, when the document went out and neither its answer nor the job's
// state could be had, or the job waits without its document, its cancel
// not confirmed, and the rest of the document may still reach it.
#pragma once

#include <csignal>
#include <string>
#include <vector>

#include "printing/runner/ticket_document.h"
#include "store/result.h"

namespace kv::printing {

inline constexpr const char* kPrintSystemUnavailablePrefix = "Sistema de impressão indisponível: ";
inline constexpr const char* kJobRefusedPrefix = "A impressora recusou o trabalho: ";
inline constexpr const char* kJobNotConfirmedPrefix = "O sistema de impressão não confirmou o trabalho: ";
inline constexpr const char* kJobNotConfirmedAdvice = ". Confira se o pedido saiu na impressora.";
inline constexpr const char* kJobCancelledText = "O sistema de impressão cancelou o trabalho.";
inline constexpr const char* kDocumentNotReceivedPrefix = "O sistema de impressão não recebeu o documento: ";

// Why a connection gave no answer.
inline constexpr const char* kNoAnswerCause = "sem resposta do servidor de impressão";
inline constexpr const char* kConnectionClosedCause = "a conexão foi encerrada pelo servidor de impressão";
inline constexpr const char* kConnectionResetCause = "a conexão foi reiniciada pelo servidor de impressão";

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
  // print. With the document's answer lost, its connection is reset before
  // anything else (what of the document had not arrived never will from
  // the runner), and the job's state is asked afresh. `handed_over` is
  // cleared again when the scheduler's word shows that the job cannot
  // print: cancelled or aborted, or waiting without its document and then
  // cancelled. A cancel that is not confirmed is followed by one more look
  // at the job, which decides: printed when it has its document, not
  // printed when it is cancelled or aborted, or when the far end had ended
  // the document's connection and the job is still without its document
  // (or, the cancel left unanswered, no word comes): such a job is aborted
  // when it would start. Otherwise, and always after an answer lost to
  // silence (what holds the rest of the document beyond the runner may
  // still deliver it), the print system has not confirmed the job.
  // Succeeds only when the scheduler took the document: its answer says
  // so, or, that answer lost, the job's state asked afresh does.
  Status submit(const std::string& title, const std::string& pdf, volatile std::sig_atomic_t& handed_over);

 private:
  struct State;
  explicit CupsPrinter(State* state) : state_(state) {}
  State* state_;
};

}  // namespace kv::printing
