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
// answers within moments). A follow-up over a connection of its own
// (cancelling a job left without its document, looking up a job whose
// verdict was lost) has a shorter limit, so that the runner still ends well
// before its hard stop.
constexpr int kConnectTimeoutMs = 5000;
constexpr int kSilenceLimitSeconds = 10;
constexpr int kFollowUpSilenceLimitSeconds = 3;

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

// What the connection on `fd` has come to, when nothing else says: ended,
// reset, or still open with nothing to read.
std::string socket_cause(int fd) {
  if (fd < 0) return kConnectionClosedCause;
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return kConnectionClosedCause;
  if (n < 0 && errno == ECONNRESET) return kConnectionResetCause;
  return kNoAnswerCause;
}

struct IppDelete {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using IppMessage = std::unique_ptr<ipp_t, IppDelete>;

// The scheduler's answer to one request: its IPP response (with whatever
// status), or an HTTP refusal that came without one. Neither when no answer
// was read: then the connection says why (CupsConnection::lost_cause).
struct Verdict {
  IppMessage response;
  std::string http_refusal;

  bool answered() const { return response || !http_refusal.empty(); }
  bool accepted() const { return response && ippGetStatusCode(response.get()) <= IPP_STATUS_OK_EVENTS_COMPLETE; }
  bool refused() const { return answered() && !accepted(); }
  // The scheduler's own words for its status.
  std::string reason() const {
    if (!response) return http_refusal;
    if (const char* text = ippGetString(ippFindAttribute(response.get(), "status-message", IPP_TAG_TEXT), 0, nullptr);
        text && *text)
      return text;
    return ippErrorString(ippGetStatusCode(response.get()));
  }
};

std::string printer_uri(const std::string& name) {
  char uri[1024];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   name.c_str());
  return uri;
}

}  // namespace

// One connection to the scheduler with the runner's time limits.
class CupsConnection {
 public:
  ~CupsConnection() { httpClose(http_); }
  CupsConnection(const CupsConnection&) = delete;
  CupsConnection& operator=(const CupsConnection&) = delete;

  static Result<std::unique_ptr<CupsConnection>> open(int silence_limit_seconds = kSilenceLimitSeconds) {
    cupsSetPasswordCB2(&no_password, nullptr);
    const char* server = cupsServer();
    const int port = ippPort();
    http_t* http = httpConnect2(server, port, nullptr, AF_UNSPEC, cupsEncryption(), 1, 0, nullptr);
    if (!http) return Error(unavailable(last_cups_error()));
    std::unique_ptr<CupsConnection> conn(new CupsConnection(http, silence_limit_seconds));
    if (httpReconnect2(http, kConnectTimeoutMs, nullptr) != 0) return Error(unavailable(connect_failure(server, port)));
    httpSetTimeout(http, 1.0, &CupsConnection::on_silence, conn.get());
    return conn;
  }

  http_t* http() const { return http_; }

  // Ends the connection at once with a reset, not an orderly close: what of
  // the request under way has not reached the scheduler yet is dropped, and
  // never delivered later. Nothing is sent over it afterwards.
  void reset() {
    if (const int fd = httpGetFd(http_); fd >= 0) {
      linger abort{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    httpClose(std::exchange(http_, nullptr));
  }

  // Whether the scheduler answered the last request (with whatever status).
  bool answered() const { return !gave_up_ && httpGetStatus(http_) != HTTP_STATUS_ERROR; }

  // Sends one request (given up to the call) and reads the answer.
  Verdict exchange(ipp_t* request, const std::string& resource) {
    const http_status_t sent = cupsSendRequest(http_, request, resource.c_str(), ippLength(request));
    ippDelete(request);
    if (sent == HTTP_STATUS_CONTINUE || sent == HTTP_STATUS_OK) return answer(resource);
    return early_answer(sent);
  }

  // The answer to the request under way, once all of it has been sent.
  Verdict answer(const std::string& resource) {
    Verdict verdict;
    verdict.response.reset(cupsGetResponse(http_, resource.c_str()));
    if (!verdict.response) verdict.http_refusal = http_refusal(httpGetStatus(http_));
    return verdict;
  }

  // What a request that stopped early (`status`, as the sending call gave
  // it) was answered: an HTTP refusal the scheduler sent, or nothing (the
  // sending failed; the status is then not one the scheduler gave).
  Verdict early_answer(http_status_t status) const {
    Verdict verdict;
    if (status == httpGetStatus(http_)) verdict.http_refusal = http_refusal(status);
    return verdict;
  }

  // Why this connection gave no answer: the scheduler stayed silent past
  // the limit, or closed or reset the connection; else the system's error
  // on it.
  std::string lost_cause() const {
    if (gave_up_) return kNoAnswerCause;
    switch (const int err = httpError(http_)) {
      case 0:  // libcups kept no error: the connection itself tells
        return socket_cause(httpGetFd(http_));
      case EPIPE:  // libcups' word for a connection that ended
        return kConnectionClosedCause;
      case ECONNRESET:
        return kConnectionResetCause;
      case ETIMEDOUT:
        return kNoAnswerCause;
      case EHOSTDOWN:  // a reconnection failed; find out why
        return connect_failure(cupsServer(), ippPort());
      default:
        return ::strerror(err);
    }
  }

  // The text of a failed listing: the print system's unavailability, with
  // the scheduler's reason when it answered, else why it did not.
  std::string listing_failure() const { return unavailable(answered() ? last_cups_error() : lost_cause()); }

 private:
  CupsConnection(http_t* http, int silence_limit_seconds) : http_(http), silence_limit_(silence_limit_seconds) {}

  static std::string http_refusal(http_status_t status) {
    if (status < HTTP_STATUS_BAD_REQUEST) return {};
    const char* text = httpStatus(status);
    return text && *text ? text : "HTTP " + std::to_string(static_cast<int>(status));
  }

  // Called after each second of silence; 0 gives the wait up. Once the
  // limit is spent, every later wait is given up at its first second.
  static int on_silence(http_t*, void* self) {
    auto* conn = static_cast<CupsConnection*>(self);
    if (++conn->silent_seconds_ >= conn->silence_limit_) conn->gave_up_ = true;
    return conn->gave_up_ ? 0 : 1;
  }

  http_t* http_;
  int silence_limit_;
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
  if (dests.failed) return Error(conn->listing_failure());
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

// A request about the job `job_id` of the queue `name`.
ipp_t* job_request(ipp_op_t operation, const std::string& name, int job_id) {
  ipp_t* request = ippNewRequest(operation);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printer_uri(name).c_str());
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  return request;
}

// What came of cancelling a job.
enum class Cancelled {
  Yes,        // the scheduler says so
  NoAnswer,   // the request could not be made, or the scheduler stayed silent
  Unsettled,  // refused, or its connection was closed or reset before the answer
};

// Cancels a job without its document (the scheduler refused the document,
// or it never went out whole), over a connection of its own so that
// nothing of the broken request can complete it.
Cancelled cancel_job(const std::string& name, int job_id) {
  auto conn = CupsConnection::open(kFollowUpSilenceLimitSeconds);
  if (!conn) return Cancelled::NoAnswer;
  Verdict verdict = (*conn)->exchange(job_request(IPP_OP_CANCEL_JOB, name, job_id), "/jobs/");
  if (verdict.accepted()) return Cancelled::Yes;
  if (!verdict.answered() && (*conn)->lost_cause() == kNoAnswerCause) return Cancelled::NoAnswer;
  return Cancelled::Unsettled;
}

// What the scheduler's word on a job says of its document.
enum class JobStanding {
  WithDocument,     // printing or printed, or waiting with its document
  WithoutDocument,  // waiting (pending or held) without one
  Ended,            // cancelled or aborted: it will not print
  Unknown,          // no state given
};

// A job counts as having its document only when it says so: it prints (or
// is stopped with the printer while printing) or has printed, or it waits
// with at least one document. A held job's reasons do not tell: a scheduler
// restarted mid-document brings the job back held without any, and a queue
// that holds new jobs gives its own.
JobStanding job_standing(ipp_t* job) {
  switch (ippGetInteger(ippFindAttribute(job, "job-state", IPP_TAG_ENUM), 0)) {
    case IPP_JSTATE_PROCESSING:
    case IPP_JSTATE_STOPPED:
    case IPP_JSTATE_COMPLETED:
      return JobStanding::WithDocument;
    case IPP_JSTATE_PENDING:
    case IPP_JSTATE_HELD:
      return ippGetInteger(ippFindAttribute(job, "number-of-documents", IPP_TAG_INTEGER), 0) > 0
                 ? JobStanding::WithDocument
                 : JobStanding::WithoutDocument;
    case IPP_JSTATE_CANCELED:
    case IPP_JSTATE_ABORTED:
      return JobStanding::Ended;
    default:
      return JobStanding::Unknown;
  }
}

// The job's standing, asked over a connection of its own; Unknown when the
// scheduler does not answer or refuses to tell.
JobStanding look_up_job(const std::string& name, int job_id) {
  auto conn = CupsConnection::open(kFollowUpSilenceLimitSeconds);
  if (!conn) return JobStanding::Unknown;
  ipp_t* request = job_request(IPP_OP_GET_JOB_ATTRIBUTES, name, job_id);
  static const char* const kWanted[] = {"job-state", "number-of-documents"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, kWanted);
  Verdict verdict = (*conn)->exchange(request, "/jobs/");
  if (!verdict.accepted()) return JobStanding::Unknown;
  return job_standing(verdict.response.get());
}

}  // namespace

CupsPrinter::~CupsPrinter() { delete state_; }
CupsPrinter::CupsPrinter(CupsPrinter&& o) noexcept : state_(std::exchange(o.state_, nullptr)) {}

Result<CupsPrinter> CupsPrinter::open(const std::string& name) {
  // The scheduler reads names as C strings: "A\0B" would be "A".
  if (name.find('\0') != std::string::npos) return Error(kPrinterNotUsableText);
  KV_ASSIGN(auto conn, CupsConnection::open());
  Dests dests(*conn);
  if (dests.failed) return Error(conn->listing_failure());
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
  const std::string resource = "/printers/" + name;
  const auto refused = [](const Verdict& verdict) { return Error(kJobRefusedPrefix + verdict.reason()); };
  const auto unavailable_now = [&conn] { return Error(unavailable(conn.lost_cause())); };

  ipp_t* create = ippNewRequest(IPP_OP_CREATE_JOB);
  ippAddString(create, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printer_uri(name).c_str());
  ippAddString(create, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(create, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
  Verdict created = conn.exchange(create, resource);
  if (!created.answered()) return unavailable_now();
  if (created.refused()) return refused(created);
  const int job_id = ippGetInteger(ippFindAttribute(created.response.get(), "job-id", IPP_TAG_INTEGER), 0);
  if (job_id <= 0) return Error(kJobRefusedPrefix + std::string("o sistema de impressão não numerou o trabalho"));

  // Until the whole document is out, a failure leaves a job without one:
  // it is cancelled, and nothing can print.
  const auto not_sent = [&](const Verdict& verdict) {
    Error error = verdict.refused() ? refused(verdict) : unavailable_now();
    cancel_job(name, job_id);
    return error;
  };
  const http_status_t started = cupsStartDocument(http, name.c_str(), job_id, title.c_str(), CUPS_FORMAT_PDF, 1);
  if (started == HTTP_STATUS_OK) return not_sent(conn.answer(resource));  // answered before the document
  if (started != HTTP_STATUS_CONTINUE) return not_sent(conn.early_answer(started));
  if (const http_status_t wrote = cupsWriteRequestData(http, pdf.data(), pdf.size()); wrote != HTTP_STATUS_CONTINUE) {
    Verdict verdict = conn.early_answer(wrote);
    httpShutdown(http);  // the document stays unfinished: the scheduler drops what it got
    return not_sent(verdict);
  }

  // The document is out: from here the scheduler may take the job.
  handed_over = 1;
  const auto not_printed = [&handed_over](std::string message) {
    handed_over = 0;
    return Error(std::move(message));
  };
  Verdict verdict = conn.answer(resource);
  if (verdict.accepted()) {
    // A job cancelled before its document still has the document accepted;
    // the answer then gives the job's state.
    if (job_standing(verdict.response.get()) == JobStanding::Ended) return not_printed(kJobCancelledText);
    return {};
  }
  if (verdict.refused()) {
    // Refused with a verdict: the document was not taken.
    handed_over = 0;
    cancel_job(name, job_id);
    return refused(verdict);
  }
  // No answer to the document: only the job's state, asked afresh, tells
  // whether the scheduler took it. The document's connection is reset
  // first: what of the document is still on its way from here is dropped,
  // so a job the scheduler shows without its document never gets it from
  // this runner afterwards.
  const std::string cause = conn.lost_cause();
  conn.reset();
  const auto not_received = [&] { return not_printed(kDocumentNotReceivedPrefix + cause); };
  const auto not_confirmed = [&] { return Error(kJobNotConfirmedPrefix + cause + kJobNotConfirmedAdvice); };
  switch (look_up_job(name, job_id)) {
    case JobStanding::WithDocument:
      return {};
    case JobStanding::Ended:
      return not_printed(kJobCancelledText);
    case JobStanding::Unknown:
      return not_confirmed();
    case JobStanding::WithoutDocument:
      break;
  }
  // Waiting without its document: the job is cancelled so that it never
  // prints, and the ticket is sent again after the wait.
  const Cancelled cancelled = cancel_job(name, job_id);
  if (cancelled == Cancelled::Yes) return not_received();
  // The cancel is not confirmed. Something between the runner and the
  // scheduler may have held the end of the document and handed it over
  // meanwhile, or the cancel may have been refused because the job had
  // moved on: the job's state, asked once more, decides.
  const JobStanding seen = look_up_job(name, job_id);
  if (seen == JobStanding::WithDocument) return {};
  if (seen == JobStanding::Ended) return not_received();
  // Still without its document, or no word. When the far end ended the
  // document's connection, dropping what it had of the document, a job
  // still without it never gets it: the scheduler aborts it when it would
  // start. So also with no word, if the cancel was only left unanswered (a
  // cancel refused or cut off may mean the job had moved on). When the
  // document's answer was lost to silence instead, the far end still holds
  // that conversation, and whatever holds the end of the document there
  // may yet hand it over: nothing is confirmed.
  const bool far_end_ended = cause == kConnectionClosedCause || cause == kConnectionResetCause;
  if (far_end_ended && (seen == JobStanding::WithoutDocument || cancelled == Cancelled::NoAnswer)) return not_received();
  return not_confirmed();
}

}  // namespace kv::printing
