#include "scheduler_proxy.h"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <list>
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

}  // namespace

SchedulerProxy::SchedulerProxy(const std::string& scheduler, Fault fault)
    : scheduler_(scheduler), fault_(fault) {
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
  char buffer[65536];
  for (;;) {
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}};
    if (listener_ >= 0) fds.push_back({listener_, POLLIN, 0});
    for (auto& l : links) {
      if (l.client >= 0) fds.push_back({l.client, POLLIN, 0});
      if (l.scheduler >= 0) fds.push_back({l.scheduler, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) break;
    auto ready = [&](int fd) {
      for (const auto& p : fds)
        if (p.fd == fd && fd >= 0) return (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
      return false;
    };

    if (listener_ >= 0 && ready(listener_)) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0 && frozen) {
        unanswered.push_back(client);
      } else if (client >= 0) {
        int scheduler = connect_local(scheduler_);
        if (scheduler < 0) {
          ::close(client);
        } else {
          links.push_back(Link{client, scheduler, {}, {}, false});
        }
      }
    }

    for (auto& l : links) {
      if (l.client >= 0 && ready(l.client)) {
        ssize_t n = ::recv(l.client, buffer, sizeof buffer, 0);
        if (n <= 0) {
          close_fd(l.client);
          close_fd(l.scheduler);
          continue;
        }
        std::string_view data(buffer, static_cast<std::size_t>(n));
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
}

}  // namespace kv::printing::testing
