// A CUPS scheduler of the test's own: its own configuration folder, a local
// socket inside it (so runs side by side never meet on a port), and one
// queue "Captura" whose backend writes each job to a file, and one queue
// "Bobina" with a driver description of an 80 mm roll with unprintable
// edges. Works as root (the backend is root's, mode 0700, so the scheduler
// runs it without handing it to another user) and as any other user. The
// scheduler is stopped, and its folder removed, with the object.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kv::printing::testing {

class PrivateCups {
 public:
  PrivateCups();
  ~PrivateCups();
  PrivateCups(const PrivateCups&) = delete;
  PrivateCups& operator=(const PrivateCups&) = delete;

  // The scheduler's socket, for CUPS_SERVER (set while the object lives).
  const std::string& server() const { return server_; }
  // Whether the scheduler answered and lists the queue; else why not.
  bool ready() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // Runs a CUPS administration program (lpadmin, cupsreject, ...) with its
  // arguments against this scheduler; empty when it succeeded, else what it
  // wrote.
  std::string admin(const std::vector<std::string>& argv) const;
  // A queue like "Captura" (a raw queue that captures its jobs) named `name`.
  std::string add_capture_queue(const std::string& name) const;

  // The state of every job the scheduler knows (IPP job-state values),
  // oldest first; empty when it does not answer.
  std::vector<int> job_states() const;

  // Releases every held job, as an operator would, then waits (20 s at
  // most) until no job waits or prints any more; every job's state then.
  std::vector<int> release_held_jobs_and_settle() const;

  // The captured jobs so far (job-N.pdf), oldest first.
  std::vector<std::filesystem::path> captured() const;
  // The captured jobs once there are `count` of them (the backend writes
  // them a little after the job is accepted), or what there is after 20 s.
  std::vector<std::filesystem::path> wait_for_captured(std::size_t count) const;
  // The end of the scheduler's error log, for failure messages.
  std::string log_tail() const;

 private:
  std::filesystem::path dir_;
  std::string server_;
  std::string error_;
  pid_t pid_ = -1;
};

// CUPS_SERVER names `server` for the scope of the object: the runners
// started meanwhile talk to it.
class CupsServerVariable {
 public:
  explicit CupsServerVariable(const std::string& server);
  ~CupsServerVariable();
  CupsServerVariable(const CupsServerVariable&) = delete;
  CupsServerVariable& operator=(const CupsServerVariable&) = delete;
};

// The text of a PDF as pdftotext reads it.
std::string pdf_text(const std::filesystem::path& pdf);

}  // namespace kv::printing::testing
