// Starting a helper program: straight from an argument vector (never through
// a shell), with three given descriptors as its standard input, output and
// error and no other descriptor of this process. Everything from 3 up is
// closed in the child before the program runs, close-on-exec or not, so no
// socket, store file or pipe of the program lives on in a helper (nor in
// whatever the helper leaves behind). The child starts with an empty signal
// mask and SIGPIPE at its default action.
//
// Every helper the program starts goes through here.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "store/result.h"

namespace kv {

struct SpawnSpec {
  std::vector<std::string> argv;  // argv[0] is the program's path
  int stdin_fd = -1;              // become the child's 0, 1 and 2
  int stdout_fd = -1;
  int stderr_fd = -1;
  bool own_process_group = false;  // a group of its own, whose id is the child's pid
};

// The child's process id, or the system's error text.
Result<pid_t> spawn_program(const SpawnSpec& program);

}  // namespace kv
