#include "printing/runner/cups_printers.h"

#include <cups/cups.h>
#include <strings.h>

#include "printing/print_protocol.h"

namespace kv::printing {

namespace {

constexpr int kConnectTimeoutMs = 8000;

std::string last_cups_error() {
  const char* text = cupsLastErrorString();
  return text && *text ? text : "Falha de comunicação com o sistema de impressão.";
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ::strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// A queue that prints on paper: it has a device, and the device is no file,
// no PDF writer, and the queue is no fax.
bool is_usable(const cups_dest_t& dest) {
  if (dest.instance) return false;
  const char* uri = cupsGetOption("device-uri", dest.num_options, dest.options);
  if (!uri || !*uri) return false;
  for (const char* scheme : {"file:", "cups-pdf:", "pdf:", "fax:", "faxmodem:"})
    if (starts_with_nocase(uri, scheme)) return false;
  if (const char* type = cupsGetOption("printer-type", dest.num_options, dest.options)) {
    unsigned long bits = std::strtoul(type, nullptr, 10);
    if (bits & CUPS_PRINTER_FAX) return false;
  }
  return true;
}

struct Dests {
  int count = 0;
  cups_dest_t* list = nullptr;
  Dests() { count = cupsGetDests2(CUPS_HTTP_DEFAULT, &list); }
  ~Dests() { cupsFreeDests(count, list); }
  Dests(const Dests&) = delete;
  Dests& operator=(const Dests&) = delete;
};

}  // namespace

Result<std::vector<std::string>> usable_printers() {
  Dests dests;
  if (dests.count == 0 && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)
    return Error(last_cups_error());
  std::vector<std::string> names;
  for (int i = 0; i < dests.count; ++i)
    if (is_usable(dests.list[i])) names.emplace_back(dests.list[i].name);
  return names;
}

struct CupsPrinter::State {
  cups_dest_t* dest = nullptr;
  http_t* http = nullptr;
  cups_dinfo_t* info = nullptr;

  ~State() {
    if (info) cupsFreeDestInfo(info);
    if (http) httpClose(http);
    if (dest) cupsFreeDests(1, dest);
  }
};

CupsPrinter::~CupsPrinter() { delete state_; }
CupsPrinter::CupsPrinter(CupsPrinter&& o) noexcept : state_(std::exchange(o.state_, nullptr)) {}

Result<CupsPrinter> CupsPrinter::open(const std::string& name) {
  auto printer = CupsPrinter(new State);
  {
    Dests dests;
    const cups_dest_t* found = nullptr;
    for (int i = 0; i < dests.count && !found; ++i)
      if (is_usable(dests.list[i]) && ::strcasecmp(dests.list[i].name, name.c_str()) == 0) found = &dests.list[i];
    if (!found) return Error(kPrinterNotUsableText);
    cupsCopyDest(const_cast<cups_dest_t*>(found), 0, &printer.state_->dest);
  }
  State& s = *printer.state_;
  if (!s.dest) return Error(kPrinterInvalidText);
  s.http = cupsConnectDest(s.dest, CUPS_DEST_FLAGS_NONE, kConnectTimeoutMs, nullptr, nullptr, 0, nullptr, nullptr);
  if (!s.http) return Error(kPrinterInvalidText);
  s.info = cupsCopyDestInfo(s.http, s.dest);
  if (!s.info) return Error(kPrinterInvalidText);
  return printer;
}

PageGeometry CupsPrinter::page() const {
  PageGeometry page;
  cups_size_t size{};
  if (cupsGetDestMediaDefault(state_->http, state_->dest, state_->info, 0, &size) && size.width > 0 &&
      size.length > 0) {
    // CUPS measures paper in hundredths of a millimetre.
    auto points = [](int v) { return v * 72.0 / 2540.0; };
    page.width = points(size.width);
    page.height = points(size.length);
    page.margin_left = points(size.left);
    page.margin_right = points(size.right);
    page.margin_top = points(size.top);
    page.margin_bottom = points(size.bottom);
  }
  return page;
}

Status CupsPrinter::submit(const std::string& title, const std::string& pdf) {
  State& s = *state_;
  int job_id = 0;
  if (cupsCreateDestJob(s.http, s.dest, s.info, &job_id, title.c_str(), 0, nullptr) != IPP_STATUS_OK)
    return Error(last_cups_error());
  if (cupsStartDestDocument(s.http, s.dest, s.info, job_id, title.c_str(), CUPS_FORMAT_PDF, 0, nullptr, 1) !=
      HTTP_STATUS_CONTINUE)
    return Error(last_cups_error());
  if (cupsWriteRequestData(s.http, pdf.data(), pdf.size()) != HTTP_STATUS_CONTINUE) {
    cupsFinishDestDocument(s.http, s.dest, s.info);
    return Error(last_cups_error());
  }
  if (cupsFinishDestDocument(s.http, s.dest, s.info) != IPP_STATUS_OK) return Error(last_cups_error());
  return {};
}

}  // namespace kv::printing
