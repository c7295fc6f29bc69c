#include "printing/runner/cups_printers.h"

#include <cups/cups.h>
#include <strings.h>

#include <optional>

#include "printing/print_protocol.h"

namespace kv::printing {

namespace {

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
    return Error("Sistema de impressão indisponível: " + last_cups_error());
  std::vector<std::string> names;
  for (int i = 0; i < dests.count; ++i)
    if (is_usable(dests.list[i])) names.emplace_back(dests.list[i].name);
  return names;
}

struct CupsPrinter::State {
  std::string name;        // the queue's own name
  std::string media;       // its default paper ("media" of the queue), may be empty
  std::optional<PageGeometry> paper;  // its default paper with the printable area, as the server tells
};

namespace {

// CUPS measures paper in hundredths of a millimetre.
double points(int hundredths_mm) { return hundredths_mm * 72.0 / 2540.0; }

// The printer's default paper and the edges it cannot print on, when the
// server knows them (a queue with a driver does; a raw queue may not).
std::optional<PageGeometry> default_paper(cups_dest_t* dest) {
  cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest);
  if (!info) return std::nullopt;
  cups_size_t size{};
  const bool known = cupsGetDestMediaDefault(CUPS_HTTP_DEFAULT, dest, info, 0, &size) != 0;
  cupsFreeDestInfo(info);
  if (!known || size.width <= 0 || size.length <= 0) return std::nullopt;
  PageGeometry page;
  page.width = points(size.width);
  page.height = points(size.length);
  page.margin_left = points(size.left);
  page.margin_right = points(size.right);
  page.margin_top = points(size.top);
  page.margin_bottom = points(size.bottom);
  return page;
}

}  // namespace

CupsPrinter::~CupsPrinter() { delete state_; }
CupsPrinter::CupsPrinter(CupsPrinter&& o) noexcept : state_(std::exchange(o.state_, nullptr)) {}

Result<CupsPrinter> CupsPrinter::open(const std::string& name) {
  Dests dests;
  cups_dest_t* found = nullptr;
  for (int i = 0; i < dests.count && !found; ++i)
    if (is_usable(dests.list[i]) && ::strcasecmp(dests.list[i].name, name.c_str()) == 0) found = &dests.list[i];
  if (!found) return Error(kPrinterNotUsableText);
  if (!found->name || !*found->name) return Error(kPrinterInvalidText);
  auto printer = CupsPrinter(new State);
  printer.state_->name = found->name;
  if (const char* media = cupsGetOption("media", found->num_options, found->options)) printer.state_->media = media;
  printer.state_->paper = default_paper(found);
  return printer;
}

PageGeometry CupsPrinter::page() const {
  if (state_->paper) return *state_->paper;
  PageGeometry page;
  const char* media = state_->media.c_str();
  pwg_media_t* size = pwgMediaForPWG(media);
  if (!size) size = pwgMediaForLegacy(media);
  if (!size) size = pwgMediaForPPD(media);
  if (size && size->width > 0 && size->length > 0) {
    page.width = points(size->width);
    page.height = points(size->length);
  }
  return page;
}

Status CupsPrinter::submit(const std::string& title, const std::string& pdf) {
  const char* name = state_->name.c_str();
  int job_id = cupsCreateJob(CUPS_HTTP_DEFAULT, name, title.c_str(), 0, nullptr);
  if (job_id <= 0) return Error(last_cups_error());
  if (cupsStartDocument(CUPS_HTTP_DEFAULT, name, job_id, title.c_str(), CUPS_FORMAT_PDF, 1) != HTTP_STATUS_CONTINUE)
    return Error(last_cups_error());
  if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, pdf.data(), pdf.size()) != HTTP_STATUS_CONTINUE) {
    cupsFinishDocument(CUPS_HTTP_DEFAULT, name);
    return Error(last_cups_error());
  }
  if (cupsFinishDocument(CUPS_HTTP_DEFAULT, name) != IPP_STATUS_OK) return Error(last_cups_error());
  return {};
}

}  // namespace kv::printing
