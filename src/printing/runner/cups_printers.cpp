#include "printing/runner/cups_printers.h"

#include <cups/cups.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "printing/print_protocol.h"
#include "store/unicode_text.h"

namespace kv::printing {

namespace {

// How long connecting to the scheduler may take, and how long in all the
// scheduler may leave the runner waiting for it (a working scheduler
// answers within moments).
constexpr int kConnectTimeoutMs = 5000;
constexpr int kSilenceLimitSeconds = 10;

std::string last_cups_error() {
  const char* text = cupsLastErrorString();
  return text && *text ? text : "Falha de comunicação com o sistema de impressão.";
}

std::string unavailable(const std::string& cause) { return kPrintSystemUnavailablePrefix + cause; }

// Nobody is there to type a password: a scheduler that asks for one refuses.
const char* no_password(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

// Why the scheduler's address takes no connection, in the system's words
// (libcups reports every failed connection as "Host is down").
std::string connect_failure(const char* server, int port) {
  const std::string service = std::to_string(port);
  http_addrlist_t* list = httpAddrGetList(server, AF_UNSPEC, service.c_str());
  if (!list) return last_cups_error();
  int err = EHOSTUNREACH;
  for (http_addrlist_t* a = list; a && err; a = a->next) {
    int fd = ::socket(httpAddrFamily(&a->addr), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      err = errno;
      continue;
    }
    err = ::connect(fd, &a->addr.addr, static_cast<socklen_t>(httpAddrLength(&a->addr))) == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      socklen_t len = sizeof err;
      if (::poll(&p, 1, kConnectTimeoutMs) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        err = ETIMEDOUT;
    }
    ::close(fd);
  }
  httpAddrFreeList(list);
  return ::strerror(err ? err : EHOSTDOWN);
}

}  // namespace

// One connection to the scheduler with the runner's time limits.
class CupsConnection {
 public:
  ~CupsConnection() { httpClose(http_); }
  CupsConnection(const CupsConnection&) = delete;
  CupsConnection& operator=(const CupsConnection&) = delete;

  static Result<std::unique_ptr<CupsConnection>> open() {
    cupsSetPasswordCB2(&no_password, nullptr);
    const char* server = cupsServer();
    const int port = ippPort();
    http_t* http = httpConnect2(server, port, nullptr, AF_UNSPEC, cupsEncryption(), 1, 0, nullptr);
    if (!http) return Error(unavailable(last_cups_error()));
    std::unique_ptr<CupsConnection> conn(new CupsConnection(http));
    if (httpReconnect2(http, kConnectTimeoutMs, nullptr) != 0) return Error(unavailable(connect_failure(server, port)));
    httpSetTimeout(http, 1.0, &CupsConnection::on_silence, conn.get());
    return conn;
  }

  http_t* http() const { return http_; }

  // Whether the scheduler answered the last request (with whatever status).
  bool answered() const { return !gave_up_ && httpGetStatus(http_) != HTTP_STATUS_ERROR; }

  // The text of a failed request: the print system's unavailability when
  // the scheduler gave no answer, else `answered_prefix` and its reason.
  std::string failure(const char* answered_prefix) const {
    if (gave_up_) return unavailable("sem resposta do servidor de impressão");
    if (!answered()) return unavailable(last_cups_error());
    return answered_prefix + last_cups_error();
  }

 private:
  explicit CupsConnection(http_t* http) : http_(http) {}

  // Called after each second of silence; 0 gives the wait up. Once the
  // limit is spent, every later wait is given up at its first second.
  static int on_silence(http_t*, void* self) {
    auto* conn = static_cast<CupsConnection*>(self);
    if (++conn->silent_seconds_ >= kSilenceLimitSeconds) conn->gave_up_ = true;
    return conn->gave_up_ ? 0 : 1;
  }

  http_t* http_;
  int silent_seconds_ = 0;
  bool gave_up_ = false;
};

namespace {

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

// The server's queues; `failed` when the scheduler did not list them.
struct Dests {
  int count = 0;
  cups_dest_t* list = nullptr;
  bool failed = false;
  explicit Dests(const CupsConnection& conn) {
    count = cupsGetDests2(conn.http(), &list);
    failed = count == 0 && (!conn.answered() || (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE &&
                                                  cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND));
  }
  ~Dests() { cupsFreeDests(count, list); }
  Dests(const Dests&) = delete;
  Dests& operator=(const Dests&) = delete;
};

}  // namespace

Result<std::vector<std::string>> usable_printers() {
  KV_ASSIGN(auto conn, CupsConnection::open());
  Dests dests(*conn);
  if (dests.failed) return Error(conn->failure(kPrintSystemUnavailablePrefix));
  std::vector<std::string> names;
  for (int i = 0; i < dests.count; ++i)
    if (is_usable(dests.list[i])) names.emplace_back(dests.list[i].name);
  return names;
}

struct CupsPrinter::State {
  std::unique_ptr<CupsConnection> connection;
  std::string name;        // the queue's own name
  std::string media;       // its default paper ("media" of the queue), may be empty
  std::optional<PageGeometry> paper;  // its default paper with the printable area, as the server tells
};

namespace {

// CUPS measures paper in hundredths of a millimetre.
double points(int hundredths_mm) { return hundredths_mm * 72.0 / 2540.0; }

// The printer's default paper and the edges it cannot print on, when the
// server knows them (a queue with a driver does; a raw queue may not).
std::optional<PageGeometry> default_paper(http_t* http, cups_dest_t* dest) {
  cups_dinfo_t* info = cupsCopyDestInfo(http, dest);
  if (!info) return std::nullopt;
  cups_size_t size{};
  const bool known = cupsGetDestMediaDefault(http, dest, info, 0, &size) != 0;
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

// The queue named `name`: the one of that very name, else the first whose
// name folds to the same text.
cups_dest_t* find_usable(const Dests& dests, const std::string& name) {
  for (int i = 0; i < dests.count; ++i)
    if (is_usable(dests.list[i]) && name == dests.list[i].name) return &dests.list[i];
  for (int i = 0; i < dests.count; ++i)
    if (is_usable(dests.list[i]) && equal_ignoring_case(dests.list[i].name, name)) return &dests.list[i];
  return nullptr;
}

// A job without its document (the scheduler refused the document, or it
// never went out whole) is cancelled, over a connection of its own so that
// nothing of the broken request can complete it.
void cancel_empty_job(const std::string& name, int job_id) {
  if (auto conn = CupsConnection::open()) cupsCancelJob2((*conn)->http(), name.c_str(), job_id, 0);
}

}  // namespace

CupsPrinter::~CupsPrinter() { delete state_; }
CupsPrinter::CupsPrinter(CupsPrinter&& o) noexcept : state_(std::exchange(o.state_, nullptr)) {}

Result<CupsPrinter> CupsPrinter::open(const std::string& name) {
  // The scheduler reads names as C strings: "A\0B" would be "A".
  if (name.find('\0') != std::string::npos) return Error(kPrinterNotUsableText);
  KV_ASSIGN(auto conn, CupsConnection::open());
  Dests dests(*conn);
  if (dests.failed) return Error(conn->failure(kPrintSystemUnavailablePrefix));
  cups_dest_t* found = find_usable(dests, name);
  if (!found) return Error(kPrinterNotUsableText);
  if (!found->name || !*found->name) return Error(kPrinterInvalidText);
  auto printer = CupsPrinter(new State);
  printer.state_->name = found->name;
  if (const char* media = cupsGetOption("media", found->num_options, found->options)) printer.state_->media = media;
  printer.state_->paper = default_paper(conn->http(), found);
  printer.state_->connection = std::move(conn);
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

Status CupsPrinter::submit(const std::string& title, const std::string& pdf, volatile std::sig_atomic_t& handed_over) {
  CupsConnection& conn = *state_->connection;
  http_t* http = conn.http();
  const std::string& name = state_->name;
  const int job_id = cupsCreateJob(http, name.c_str(), title.c_str(), 0, nullptr);
  if (job_id <= 0) return Error(conn.failure(kJobRefusedPrefix));
  if (cupsStartDocument(http, name.c_str(), job_id, title.c_str(), CUPS_FORMAT_PDF, 1) != HTTP_STATUS_CONTINUE) {
    std::string text = conn.failure(kJobRefusedPrefix);
    cancel_empty_job(name, job_id);
    return Error(text);
  }
  if (cupsWriteRequestData(http, pdf.data(), pdf.size()) != HTTP_STATUS_CONTINUE) {
    // The document stays unfinished: the scheduler drops what it got.
    std::string text = conn.failure(kJobRefusedPrefix);
    httpShutdown(http);
    cancel_empty_job(name, job_id);
    return Error(text);
  }
  // The document is out: from here the scheduler may take the job.
  handed_over = 1;
  if (cupsFinishDocument(http, name.c_str()) <= IPP_STATUS_OK_EVENTS_COMPLETE) return {};
  std::string text = conn.failure(kJobRefusedPrefix);
  if (conn.answered()) {
    // Refused with a verdict: the document was not taken.
    handed_over = 0;
    cancel_empty_job(name, job_id);
  }
  return Error(text);
}

}  // namespace kv::printing
