// kivrotan-print: the print runner. Reads one request from standard input,
// lists the usable printers or prints a ticket through CUPS, and answers on
// standard output; see printing/print_protocol.h for the protocol and the
// exit codes.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "printing/print_protocol.h"
#include "printing/runner/cups_printers.h"
#include "printing/runner/ticket_document.h"
#include "printing/strict_json.h"

namespace {

using nlohmann::json;
using namespace kv::printing;

// Set once the whole job has gone to the print system and only its verdict
// is awaited: from then on a failure may have printed something.
volatile std::sig_atomic_t spooling = 0;

int failure_code() { return spooling ? kRunnerFailedWhileSpooling : kRunnerFailedBeforeSpooling; }

constexpr char kLateBeforeSpooling[] = "A impressão não terminou a tempo; nada foi enviado à impressora.\n";
constexpr char kLateWhileSpooling[] = "A impressão não terminou a tempo; confira a fila de impressão.\n";

// The hard stop (SIGALRM): whatever is still running, the runner ends now.
extern "C" void on_time_limit(int) {
  if (spooling) {
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, kLateWhileSpooling, sizeof kLateWhileSpooling - 1);
    ::_exit(kRunnerFailedWhileSpooling);
  }
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, kLateBeforeSpooling, sizeof kLateBeforeSpooling - 1);
  ::_exit(kRunnerFailedBeforeSpooling);
}

// The runner ends with the program that started it and stops by itself
// before the program's deadline. False when that program has already gone.
bool bind_to_parent() {
  const pid_t parent = ::getppid();
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
  if (::getppid() != parent) return false;  // it ended before the signal was asked for
  struct sigaction late {};
  late.sa_handler = &on_time_limit;
  sigemptyset(&late.sa_mask);
  ::sigaction(SIGALRM, &late, nullptr);
  ::alarm(kRunnerTimeLimitSeconds);
  return true;
}

// The first line is the message the program shows; further lines are details.
int fail(int code, const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  return code;
}

int answer(const json& value) {
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
    return fail(failure_code(), "Falha ao escrever a resposta da impressão.");
  return kRunnerOk;
}

struct PrintOrder {
  std::string printer;
  std::string station;
  std::vector<std::string> lines;
};

kv::Result<PrintOrder> read_print_order(const json& request) {
  const kv::Error invalid("Pedido de impressao invalido.");
  PrintOrder order;
  auto printer = request.find("printer");
  auto station = request.find("station");
  auto lines = request.find("lines");
  if (printer == request.end() || !printer->is_string() || station == request.end() || !station->is_string() ||
      !station_from_text(station->get_ref<const std::string&>()) || lines == request.end() || !lines->is_array())
    return invalid;
  order.printer = printer->get<std::string>();
  order.station = station->get<std::string>();
  for (const auto& l : *lines) {
    if (!l.is_string()) return invalid;
    order.lines.push_back(l.get<std::string>());
  }
  return order;
}

int run() {
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto request = parse_strict_json(input);
  if (!request) return fail(kRunnerFailedBeforeSpooling, "Pedido de impressao invalido: " + request.error().message);
  if (!request->is_object()) return fail(kRunnerFailedBeforeSpooling, "Pedido de impressao invalido.");
  auto action = request->find("action");
  if (action == request->end() || !action->is_string())
    return fail(kRunnerFailedBeforeSpooling, "Pedido de impressao invalido.");

  if (action->get_ref<const std::string&>() == "list") {
    auto names = usable_printers();
    if (!names) return fail(kRunnerFailedBeforeSpooling, names.error().message);
    return answer(json(*names));
  }

  auto order = read_print_order(*request);
  if (!order) return fail(kRunnerFailedBeforeSpooling, order.error().message);
  auto printer = CupsPrinter::open(order->printer);
  if (!printer) return fail(kRunnerFailedBeforeSpooling, printer.error().message);
  auto pdf = render_ticket_pdf(printer->page(), order->station, order->lines);
  if (!pdf) return fail(kRunnerFailedBeforeSpooling, pdf.error().message);
  // Sets `spooling` once the job may reach the printer.
  if (auto sent = printer->submit("Kivrotan - " + order->station, *pdf, spooling); !sent)
    return fail(failure_code(), sent.error().message);
  return answer(json(true));
}

}  // namespace

int main() {
  if (!bind_to_parent()) return kRunnerFailedBeforeSpooling;
  // A scheduler that goes away mid-request is a failed write with its
  // cause, not the end of the runner.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return run();
  } catch (const std::exception& e) {
    return fail(failure_code(), e.what());
  }
}
