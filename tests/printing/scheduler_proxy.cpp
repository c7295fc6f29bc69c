#include "scheduler_proxy.h"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <list>
#include <tuple>
#include <utility>
#include <vector>

#include "support/send_all.h"

namespace kv::printing::testing {

namespace {

constexpr std::string_view kDocumentStart = "%PDF-";
constexpr std::string_view kLastChunk = "\r\n0\r\n\r\n";  // the end of a chunked request body
// The job-id attribute of an IPP answer: integer tag, name length 6, the
// name, value length 4.
constexpr std::string_view kJobNumber{"\x21\x00\x06job-id\x00\x04", 11};
constexpr std::size_t kKeptTail = 64;  // enough of a stream to find a marker cut in two

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Closes a TCP connection with a reset instead of an orderly end.
void reset_fd(int& fd) {
  if (fd < 0) return;
  linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close_fd(fd);
}

// Cancels the job `job` of the scheduler at `path`, waiting for its answer.
void cancel_job(const std::string& path, int job) {
  http_t* http = httpConnect2(path.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
  if (!http) return;
  ipp_t* request = ippNewRequest(IPP_OP_CANCEL_JOB);
  const std::string uri = "ipp://localhost/jobs/" + std::to_string(job);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippDelete(cupsDoRequest(http, request, "/jobs/"));
  httpClose(http);
}

int connect_local(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  close_fd(fd);
  return -1;
}

// One client connection and its connection to the scheduler.
struct Link {
  int client = -1;
  int scheduler = -1;
  std::string client_tail, scheduler_tail;  // the ends of both streams so far
  bool document = false;                    // the client has started a document
  int job = 0;                              // the job number the scheduler gave on it
  bool cancelled = false;                   // the proxy has cancelled that job
  std::string request;                      // the start of the first request, until its operation is known
  std::size_t request_forwarded = 0;        // how much of it has gone on to the scheduler
  bool request_read = true;                 // the first request's operation is known (or not asked)
  std::string held;                         // the end of the document, held back
};

// The job number that follows the job-id marker in `tail + data`; 0 while
// it has not come whole.
int job_number(const std::string& tail, std::string_view data) {
  std::string seen = tail + std::string(data);
  std::size_t at = seen.find(kJobNumber);
  if (at == std::string::npos || seen.size() < at + kJobNumber.size() + 4) return 0;
  const auto* value = reinterpret_cast<const unsigned char*>(seen.data() + at + kJobNumber.size());
  return static_cast<int>(std::uint32_t{value[0]} << 24 | std::uint32_t{value[1]} << 16 | std::uint32_t{value[2]} << 8 |
                          value[3]);
}

// Where `marker` ends in `tail + data`, as an offset into `data` (0 when it
// ended inside the tail); npos when it is not there.
std::size_t marker_end(const std::string& tail, std::string_view data, std::string_view marker) {
  std::string seen = tail + std::string(data);
  std::size_t at = seen.find(marker);
  if (at == std::string::npos) return std::string::npos;
  std::size_t end = at + marker.size();
  return end > tail.size() ? end - tail.size() : 0;
}

void keep_tail(std::string& tail, std::string_view data) {
  tail += data;
  if (tail.size() > kKeptTail) tail.erase(0, tail.size() - kKeptTail);
}

// A scheduler's refusal of the request `request_id`: the job's state does
// not allow it (client-error-not-possible).
std::string refusal(std::uint32_t request_id) {
  std::string ipp("\x02\x00\x04\x04", 4);
  for (int shift = 24; shift >= 0; shift -= 8) ipp += static_cast<char>(request_id >> shift & 0xff);
  ipp += '\x01';  // operation attributes
  for (auto [tag, name, value] : {std::tuple{'\x47', std::string_view("attributes-charset"), std::string_view("utf-8")},
                                  std::tuple{'\x48', std::string_view("attributes-natural-language"), std::string_view("en")}}) {
    ipp += tag;
    for (std::string_view part : {name, value}) {
      ipp += static_cast<char>(part.size() >> 8);
      ipp += static_cast<char>(part.size() & 0xff);
      ipp += part;
    }
  }
  ipp += '\x03';  // end of attributes
  return "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: " + std::to_string(ipp.size()) +
         "\r\n\r\n" + ipp;
}

}  // namespace

SchedulerProxy::SchedulerProxy(const std::string& scheduler, Fault fault, CancelReply cancel)
    : scheduler_(scheduler), fault_(fault), cancel_(cancel) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || ::listen(listener_, 16) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    close_fd(listener_);
    return;
  }
  server_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  thread_ = std::thread([this] { run(); });
}

void SchedulerProxy::hand_over_held_end() {
  if (!thread_.joinable()) return;
  const int before = hand_overs_;
  if (::write(wake_[1], "h", 1) != 1) return;
  for (int i = 0; i < 500 && hand_overs_ == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

SchedulerProxy::~SchedulerProxy() {
  if (thread_.joinable()) {
    [[maybe_unused]] auto n = ::write(wake_[1], "x", 1);
    thread_.join();
  }
  close_fd(listener_);
  close_fd(wake_[0]);
  close_fd(wake_[1]);
}

void SchedulerProxy::run() {
  std::list<Link> links;
  std::vector<int> unanswered;  // clients taken while frozen
  bool frozen = false;
  auto go_away = [&] {
    for (auto& l : links) {
      close_fd(l.client);
      close_fd(l.scheduler);
    }
    close_fd(listener_);
    played_ = true;
  };

  const bool cancels = fault_ == Fault::CancelBeforeDocument || fault_ == Fault::CancelThenResetMidDocument;
  const bool resets = fault_ == Fault::ResetMidDocument || fault_ == Fault::CancelThenResetMidDocument;
  const bool holds_end = fault_ == Fault::DocumentEndInFlight || fault_ == Fault::DocumentEndHeldByRelay ||
                         fault_ == Fault::DocumentEndHeldByRelayUnanswered;
  const bool relay_keeps_end = fault_ == Fault::DocumentEndHeldByRelay || fault_ == Fault::DocumentEndHeldByRelayUnanswered;
  bool end_held = false;  // the end of the first document has been held back
  // The scheduler's side of the document's connection once its client has
  // gone, with what is still held for it; what the scheduler says on it is
  // dropped.
  int transit = -1;
  std::string transit_held;

  // Delivers the held end of the document; the connection it went over, or
  // -1 when nothing was held.
  auto deliver_held_end = [&]() -> int {
    if (transit >= 0 && !transit_held.empty()) {
      kv::test::send_all(transit, std::exchange(transit_held, {}));
      return transit;
    }
    for (auto& l : links)
      if (l.scheduler >= 0 && !l.held.empty()) {
        kv::test::send_all(l.scheduler, std::exchange(l.held, {}));
        return l.scheduler;
      }
    return -1;
  };
  // The same, waiting (5 s at most) until the scheduler has answered it.
  auto hand_over = [&] {
    if (const int to = deliver_held_end(); to >= 0) {
      pollfd answered{to, POLLIN, 0};
      ::poll(&answered, 1, 5000);
    }
  };
  // Deals with a Cancel-Job request on `l` (cancel_ is not Relayed).
  auto answer_cancel = [&](Link& l, std::uint32_t request_id) {
    played_ = true;
    if (cancel_ == CancelReply::Closed) {
      close_fd(l.client);
      close_fd(l.scheduler);
      return;
    }
    if (cancel_ == CancelReply::RefusedOnceTheDocumentIsIn) hand_over();
    if (cancel_ != CancelReply::Unanswered) kv::test::send_all(l.client, refusal(request_id));
    unanswered.push_back(std::exchange(l.client, -1));  // left open: it reads the refusal, or nothing
    close_fd(l.scheduler);
  };

  char buffer[65536];
  for (;;) {
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}};
    if (listener_ >= 0) fds.push_back({listener_, POLLIN, 0});
    if (transit >= 0) fds.push_back({transit, POLLIN, 0});
    for (auto& l : links) {
      if (l.client >= 0) fds.push_back({l.client, POLLIN, 0});
      if (l.scheduler >= 0) fds.push_back({l.scheduler, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) {
      char command = 0;
      if (::read(wake_[0], &command, 1) == 1 && command == 'h') {
        hand_over();
        ++hand_overs_;
        continue;
      }
      break;
    }
    auto ready = [&](int fd) {
      for (const auto& p : fds)
        if (p.fd == fd && fd >= 0) return (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
      return false;
    };
    if (transit >= 0 && ready(transit) && ::recv(transit, buffer, sizeof buffer, 0) <= 0) close_fd(transit);

    if (listener_ >= 0 && ready(listener_)) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0 && frozen) {
        unanswered.push_back(client);
      } else if (client >= 0) {
        int scheduler = connect_local(scheduler_);
        if (scheduler < 0) {
          ::close(client);
        } else {
          Link link;
          link.client = client;
          link.scheduler = scheduler;
          link.request_read = cancel_ == CancelReply::Relayed;
          links.push_back(std::move(link));
        }
      }
    }

    for (auto& l : links) {
      if (l.client >= 0 && ready(l.client)) {
        ssize_t n = ::recv(l.client, buffer, sizeof buffer, 0);
        if (n <= 0 && !l.held.empty()) {
          // The client has gone with the end of its document still on
          // its way: a relay keeps it; the connection delivers it after
          // an orderly end, and drops it with a reset.
          close_fd(l.client);
          if (relay_keeps_end) {
            transit = std::exchange(l.scheduler, -1);
            transit_held = std::exchange(l.held, {});
          } else if (n == 0) {
            kv::test::send_all(l.scheduler, std::exchange(l.held, {}));
            transit = std::exchange(l.scheduler, -1);
          } else {
            l.held.clear();
            reset_fd(l.scheduler);
          }
          continue;
        }
        if (n <= 0) {
          close_fd(l.client);
          close_fd(l.scheduler);
          continue;
        }
        std::string_view data(buffer, static_cast<std::size_t>(n));
        if (!l.request_read) {
          // The first request of the connection (sent with a length: every
          // request but a document is): its header goes on at once, its
          // body once its operation is known.
          l.request += data;
          const std::size_t header_end = l.request.find("\r\n\r\n");
          const std::size_t body = header_end == std::string::npos ? l.request.size() : header_end + 4;
          if (body > l.request_forwarded) {
            kv::test::send_all(l.scheduler, std::string_view(l.request).substr(l.request_forwarded, body - l.request_forwarded));
            l.request_forwarded = body;
          }
          if (header_end == std::string::npos || l.request.size() < body + 8) continue;
          l.request_read = true;
          const auto* ipp = reinterpret_cast<const unsigned char*>(l.request.data() + body);
          if ((ipp[2] << 8 | ipp[3]) == IPP_OP_CANCEL_JOB) {
            answer_cancel(l, std::uint32_t{ipp[4]} << 24 | std::uint32_t{ipp[5]} << 16 | std::uint32_t{ipp[6]} << 8 | ipp[7]);
            continue;
          }
          kv::test::send_all(l.scheduler, std::string_view(l.request).substr(l.request_forwarded));
          continue;
        }
        const bool was_document = l.document;
        const std::size_t document_at = marker_end(l.client_tail, data, kDocumentStart);
        l.document = l.document || document_at != std::string::npos;
        const bool document_starts = l.document && !was_document;
        std::string_view forward = data;
        if (document_starts && fault_ == Fault::GoneMidDocument) {
          go_away();
          break;
        }
        if (document_starts && fault_ == Fault::FreezeAfterDocument) {
          frozen = true;
          played_ = true;
        }
        if (holds_end && l.document && !end_held && (l.client_tail + std::string(data)).ends_with(kLastChunk)) {
          const std::size_t kept = std::min(kLastChunk.size() - 2, data.size());  // "0\r\n\r\n"
          kv::test::send_all(l.scheduler, data.substr(0, data.size() - kept));
          l.held = std::string(data.substr(data.size() - kept));
          keep_tail(l.client_tail, data);
          end_held = true;
          played_ = true;
          if (fault_ != Fault::DocumentEndHeldByRelayUnanswered) ::shutdown(l.client, SHUT_WR);
          continue;
        }
        if (cancels && l.job > 0 && !l.cancelled) {  // the request after the job's creation
          cancel_job(scheduler_, l.job);
          l.cancelled = true;
          played_ = true;
        }
        if (l.document && resets) {
          forward = document_starts ? data.substr(0, document_at) : std::string_view();
          if ((l.client_tail + std::string(data)).ends_with(kLastChunk)) {
            kv::test::send_all(l.scheduler, forward);
            reset_fd(l.client);
            reset_fd(l.scheduler);
            played_ = true;
            continue;
          }
        }
        keep_tail(l.client_tail, data);
        if (!kv::test::send_all(l.scheduler, forward)) close_fd(l.scheduler);
      }
      if (l.scheduler >= 0 && ready(l.scheduler)) {
        ssize_t n = ::recv(l.scheduler, buffer, sizeof buffer, 0);
        if (n <= 0) {
          close_fd(l.scheduler);
          // A frozen scheduler closes nothing: its clients are left waiting.
          if (frozen && l.client >= 0) unanswered.push_back(std::exchange(l.client, -1));
          close_fd(l.client);
          continue;
        }
        if (frozen) continue;  // the answer never leaves the scheduler
        std::string_view data(buffer, static_cast<std::size_t>(n));
        const bool numbered = marker_end(l.scheduler_tail, data, kJobNumber) != std::string::npos;
        if (l.job == 0) l.job = job_number(l.scheduler_tail, data);
        keep_tail(l.scheduler_tail, data);
        if (!kv::test::send_all(l.client, data)) close_fd(l.client);
        if (numbered && fault_ == Fault::GoneAfterJobCreated) {
          go_away();
          break;
        }
      }
    }
    links.remove_if([](const Link& l) { return l.client < 0 && l.scheduler < 0; });
    for (auto& l : links)
      if (l.client < 0 || l.scheduler < 0) {
        if (frozen && l.client >= 0) unanswered.push_back(std::exchange(l.client, -1));
        close_fd(l.client);
        close_fd(l.scheduler);
      }
    links.remove_if([](const Link& l) { return l.client < 0 && l.scheduler < 0; });
  }

  for (auto& l : links) {
    close_fd(l.client);
    close_fd(l.scheduler);
  }
  for (int& fd : unanswered) close_fd(fd);
  close_fd(transit);
}

}  // namespace kv::printing::testing
