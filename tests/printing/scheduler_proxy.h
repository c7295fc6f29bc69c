// A stand-in for a scheduler that fails in the middle of a job: a loopback
// proxy on a port of its own in front of the private scheduler's socket. It
// relays every connection both ways until the fault it plays happens, on the
// first ticket document it sees go by ("%PDF-" from a client):
//   FreezeAfterDocument  the scheduler still gets the whole document, but
//                        nothing it says reaches a client any more, and new
//                        connections are taken and never answered (a
//                        scheduler stopped right after it queued the job);
//   ResetMidDocument     the scheduler gets the start of the document only;
//                        once the client has sent all of it and awaits the
//                        answer, both sides of that connection are reset
//                        (other connections go on as before);
//   GoneMidDocument      every connection is closed, and no new one is taken
//                        (a scheduler killed while the document is sent);
//   GoneAfterJobCreated  the same, right after the answer that gave the job
//                        its number reached the client (a scheduler killed
//                        right after it created the job);
//   CancelBeforeDocument the job is cancelled (over a connection of the
//                        proxy's own) once it is created, before the request
//                        that brings its document reaches the scheduler;
//                        then everything is relayed as before;
//   CancelThenResetMidDocument  the job is cancelled as above, then the
//                        document is cut off as in ResetMidDocument.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace kv::printing::testing {

class SchedulerProxy {
 public:
  enum class Fault {
    FreezeAfterDocument,
    ResetMidDocument,
    GoneMidDocument,
    GoneAfterJobCreated,
    CancelBeforeDocument,
    CancelThenResetMidDocument,
  };

  // `scheduler`: the scheduler's local socket.
  SchedulerProxy(const std::string& scheduler, Fault fault);
  ~SchedulerProxy();
  SchedulerProxy(const SchedulerProxy&) = delete;
  SchedulerProxy& operator=(const SchedulerProxy&) = delete;

  // The proxy's address, for CUPS_SERVER.
  const std::string& server() const { return server_; }
  bool listening() const { return listener_ >= 0; }
  // Whether the fault has been played.
  bool played() const { return played_; }

 private:
  void run();

  std::string scheduler_;
  std::string server_;
  Fault fault_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> played_{false};
  std::thread thread_;
};

}  // namespace kv::printing::testing
