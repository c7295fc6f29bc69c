// Runs a helper program (tar) from an argument vector, never through a shell,
// and collects what it writes.
#pragma once

#include <string>
#include <vector>

#include "store/result.h"

namespace kv {

struct ProcessOutput {
  int exit_code = -1;     // the exit status, or -1 when ended by a signal
  std::string out;        // standard output
  std::string err;        // standard error
};

// argv[0] is the program's absolute path. Standard input is /dev/null; no
// other descriptor of the program reaches it (shell/platform/spawn_program.h). The
// error is for a program that could not be started at all.
Result<ProcessOutput> run_process(const std::vector<std::string>& argv);

}  // namespace kv
