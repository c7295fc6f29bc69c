// Another run of the program on a data folder, in a child process: it
// begins its run, claims a ticket's items in the store there, and stays as
// if printing them until it is ended (killed, as a crash would).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "printing/print_queue.h"
#include "store/program_run.h"

namespace kv::printing::testing {

class ClaimingRun {
 public:
  // `db_file` is the store of `data_dir`. started() tells whether the
  // claim was made.
  ClaimingRun(const std::filesystem::path& data_dir, const std::filesystem::path& db_file,
              const std::string& workspace, const Ticket& ticket) {
    int claimed[2];
    if (::pipe2(claimed, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (!begin_program_run(data_dir)) ::_exit(1);
      auto conn = sql::Connection::open(db_file.string());
      if (!conn) ::_exit(1);
      LocalDb db(std::move(conn).value(), db_file, data_dir);
      auto job = claim_ticket_items(db, workspace, ticket);
      if (!job || !*job) ::_exit(1);
      [[maybe_unused]] auto n = ::write(claimed[1], "c", 1);
      for (;;) ::pause();  // printing, as far as anyone can tell
    }
    ::close(claimed[1]);
    pollfd ready{claimed[0], POLLIN, 0};
    char byte = 0;
    claimed_ = pid_ > 0 && ::poll(&ready, 1, 20000) == 1 && ::read(claimed[0], &byte, 1) == 1;
    ::close(claimed[0]);
  }
  ~ClaimingRun() { kill(); }
  ClaimingRun(const ClaimingRun&) = delete;
  ClaimingRun& operator=(const ClaimingRun&) = delete;

  bool started() const { return claimed_; }

  // Ends the run as a crash would, and waits for its process.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool claimed_ = false;
};

}  // namespace kv::printing::testing
