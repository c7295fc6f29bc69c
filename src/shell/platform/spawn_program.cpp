#include "shell/platform/spawn_program.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <unistd.h>

extern char** environ;

namespace kv {

namespace {

// A copy of a descriptor numbered 3 or above, closed with the scope; so that
// placing one standard descriptor cannot overwrite the source of another.
struct HighCopy {
  int fd = -1;
  ~HighCopy() {
    if (fd >= 0) ::close(fd);
  }
};

// A posix_spawn object, set up and released with the scope.
template <class T, int (*init)(T*), int (*destroy)(T*)>
class SpawnObject {
 public:
  SpawnObject() { init(&value_); }
  ~SpawnObject() { destroy(&value_); }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  T* get() { return &value_; }

 private:
  T value_;
};

using SpawnActions =
    SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init, posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

}  // namespace

Result<pid_t> spawn_program(const SpawnSpec& program) {
  if (program.argv.empty()) return Error(::strerror(EINVAL));
  const int sources[3] = {program.stdin_fd, program.stdout_fd, program.stderr_fd};
  HighCopy copies[3];
  SpawnActions actions;
  for (int target = 0; target < 3; ++target) {
    int fd = sources[target];
    if (fd < 0) return Error(::strerror(EBADF));
    if (fd < 3 && fd != target) {
      copies[target].fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      if (copies[target].fd < 0) return Error(::strerror(errno));
      fd = copies[target].fd;
    }
    // The same number twice only clears its close-on-exec flag.
    if (int e = posix_spawn_file_actions_adddup2(actions.get(), fd, target)) return Error(::strerror(e));
  }
  // In the child, after the three are in place: close_range, or a walk of
  // /proc/self/fd where the kernel lacks it; both safe there.
  if (int e = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3)) return Error(::strerror(e));

  SpawnAttributes attr;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(attr.get(), &none);
  posix_spawnattr_setsigdefault(attr.get(), &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (program.own_process_group) {
    posix_spawnattr_setpgroup(attr.get(), 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(attr.get(), flags);

  std::vector<char*> args;
  for (const auto& a : program.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (int e = ::posix_spawn(&pid, program.argv[0].c_str(), actions.get(), attr.get(), args.data(), environ))
    return Error(::strerror(e));
  return pid;
}

}  // namespace kv
