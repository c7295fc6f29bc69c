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
//                        document is cut off as in ResetMidDocument;
//   DocumentEndInFlight  the end of the document (its last chunk) is still
//                        on its way when the client's side of the
//                        conversation ends (it reads the end of the
//                        connection; the scheduler, still waiting for the
//                        end, has not answered). The end reaches the
//                        scheduler once the client ends its connection in
//                        order, as a connection still delivers what was
//                        sent over it, and never once the client resets it;
//   DocumentEndHeldByRelay  the end of the document is held the same way by
//                        a relay between the client and the scheduler,
//                        which keeps it whatever the client does with its
//                        connection, until hand_over_held_end() or the
//                        cancel (CancelReply below) has it delivered;
//   DocumentEndHeldByRelayUnanswered  the same, but the client's side is
//                        left open: the client waits for an answer that
//                        never comes.
// Independently, a Cancel-Job request (the first request of a connection)
// can be relayed, left unanswered, refused with an IPP error, or have its
// connection closed; or refused only once the relay has handed over the
// end of the document it holds and the scheduler has answered it (the job
// has its document by the time the client hears of the refusal).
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
    DocumentEndInFlight,
    DocumentEndHeldByRelay,
    DocumentEndHeldByRelayUnanswered,
  };
  enum class CancelReply { Relayed, Unanswered, Refused, Closed, RefusedOnceTheDocumentIsIn };

  // `scheduler`: the scheduler's local socket.
  SchedulerProxy(const std::string& scheduler, Fault fault, CancelReply cancel = CancelReply::Relayed);
  ~SchedulerProxy();
  SchedulerProxy(const SchedulerProxy&) = delete;
  SchedulerProxy& operator=(const SchedulerProxy&) = delete;

  // The proxy's address, for CUPS_SERVER.
  const std::string& server() const { return server_; }
  bool listening() const { return listener_ >= 0; }
  // Whether the fault has been played.
  bool played() const { return played_; }
  // Has the relay deliver the end of the document it holds, if any, and
  // waits (5 s at most) until the scheduler has answered it.
  void hand_over_held_end();

 private:
  void run();

  std::string scheduler_;
  std::string server_;
  Fault fault_;
  CancelReply cancel_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> played_{false};
  std::atomic<int> hand_overs_{0};
  std::thread thread_;
};

}  // namespace kv::printing::testing
