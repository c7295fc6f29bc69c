// A helper program run with a deadline: its standard input is fed and its
// standard output and error are read in one poll loop, so a child that does
// not read, or that fills a pipe, never blocks the caller past the deadline.
// The deadline starts before the input is written. The child runs in a
// process group of its own; at the deadline the whole group is killed, and
// so is the group when the program ends. Once the program has ended, its
// pipes are read for at most one more second (a process it left in another
// session may hold them), then its exit status decides. The child inherits
// no descriptor but its standard ones (shell/platform/spawn_program.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kv::printing {

struct ChildLimits {
  std::chrono::milliseconds deadline{25000};
  std::size_t max_out = 1 << 20;  // bytes kept of standard output
  std::size_t max_err = 1 << 16;  // bytes kept of standard error
};

struct ChildOutcome {
  enum class Kind {
    StartFailed,  // the program could not be started (system_error)
    WaitFailed,   // asking whether it ended failed (system_error)
    TimedOut,     // still running at the deadline; killed
    Exited,       // ended with exit_code
    Signalled,    // ended by a signal
  };
  Kind kind = Kind::StartFailed;
  std::string system_error;
  int exit_code = -1;
  std::string out;
  std::string err;
  bool out_overflow = false;  // more output than max_out was discarded
  std::string write_error;    // empty when the whole input was written
};

// argv[0] is the program's path; never run through a shell.
ChildOutcome run_child(const std::vector<std::string>& argv, std::string_view input, const ChildLimits& limits);

}  // namespace kv::printing
