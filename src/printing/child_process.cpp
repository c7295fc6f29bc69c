#include "printing/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "shell/platform/spawn_program.h"

namespace kv::printing {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long the pipes are read after the program has ended.
constexpr std::chrono::seconds kDrainAfterExit{1};

std::string errno_text(int err) { return ::strerror(err); }

struct Fd {
  int fd = -1;
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct Pipe {
  Fd read, write;
  int open() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return errno;
    read.fd = p[0];
    write.fd = p[1];
    return 0;
  }
};

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// SIGPIPE blocked in this thread while the child's input is written; a
// SIGPIPE raised by a write to a closed pipe is taken back before the mask
// is restored, so it never reaches the process.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    sigpending(&pending_before_);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SigpipeGuard() {
    if (!sigismember(&pending_before_, SIGPIPE)) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE)) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        timespec zero{0, 0};
        while (sigtimedwait(&set, nullptr, &zero) < 0 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_;
  sigset_t pending_before_;
};

// Reads what is available; false at end of file or on an error.
bool drain(int fd, std::string& into, std::size_t max, bool& overflow) {
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(n), max - std::min(max, into.size()));
      into.append(buf, keep);
      if (keep < static_cast<std::size_t>(n)) overflow = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

}  // namespace

ChildOutcome run_child(const std::vector<std::string>& argv, std::string_view input, const ChildLimits& limits) {
  ChildOutcome outcome;
  if (argv.empty()) {
    outcome.system_error = errno_text(EINVAL);
    return outcome;
  }
  Pipe in, out, err;
  for (Pipe* p : {&in, &out, &err}) {
    if (int e = p->open()) {
      outcome.system_error = errno_text(e);
      return outcome;
    }
  }

  auto spawned = spawn_program({argv, in.read.fd, out.write.fd, err.write.fd, /*own_process_group=*/true});
  in.read.reset();
  out.write.reset();
  err.write.reset();
  if (!spawned) {
    outcome.system_error = spawned.error().message;
    return outcome;
  }
  const pid_t pid = *spawned;

  const auto deadline = SteadyClock::now() + limits.deadline;
  SigpipeGuard sigpipe;
  set_nonblocking(in.write.fd);
  set_nonblocking(out.read.fd);
  set_nonblocking(err.read.fd);
  std::size_t written = 0;
  bool err_overflow = false;
  bool exited = false;
  SteadyClock::time_point drain_until;
  int status = 0;
  if (input.empty()) in.write.reset();

  // Once the program has been reaped its number may belong to another
  // process group: the group is signalled only while the program is unreaped.
  auto kill_group = [&] {
    if (!exited) ::kill(-pid, SIGKILL);
  };
  auto reap = [&] {
    if (exited) return;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  };

  for (;;) {
    if (exited && out.read.fd < 0 && err.read.fd < 0) break;
    auto now = SteadyClock::now();
    // Something the program started in a session of its own is out of
    // reach of the group and may hold its pipes: once the program has
    // ended they get a little longer, then its exit code decides with what
    // was read.
    if (exited && now >= drain_until) break;
    if (!exited && now >= deadline) {
      kill_group();
      reap();
      outcome.kind = ChildOutcome::Kind::TimedOut;
      return outcome;
    }
    pollfd fds[3];
    nfds_t n = 0;
    int in_slot = -1, out_slot = -1, err_slot = -1;
    if (in.write.fd >= 0) {
      in_slot = static_cast<int>(n);
      fds[n++] = pollfd{in.write.fd, POLLOUT, 0};
    }
    if (out.read.fd >= 0) {
      out_slot = static_cast<int>(n);
      fds[n++] = pollfd{out.read.fd, POLLIN, 0};
    }
    if (err.read.fd >= 0) {
      err_slot = static_cast<int>(n);
      fds[n++] = pollfd{err.read.fd, POLLIN, 0};
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>((exited ? drain_until : deadline) - now).count();
    int timeout = static_cast<int>(std::clamp<long long>(left, 1, 50));
    int ready = n ? ::poll(fds, n, timeout) : ::poll(nullptr, 0, timeout);
    if (ready < 0 && errno != EINTR) {
      outcome.kind = ChildOutcome::Kind::WaitFailed;
      outcome.system_error = errno_text(errno);
      kill_group();
      reap();
      return outcome;
    }
    if (ready > 0) {
      if (in_slot >= 0 && fds[in_slot].revents) {
        while (written < input.size()) {
          ssize_t w = ::write(in.write.fd, input.data() + written, input.size() - written);
          if (w > 0) {
            written += static_cast<std::size_t>(w);
          } else if (w < 0 && errno == EINTR) {
            continue;
          } else {
            if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
              outcome.write_error = errno_text(errno);
              in.write.reset();
            }
            break;
          }
        }
        if (written == input.size()) in.write.reset();
      }
      if (out_slot >= 0 && fds[out_slot].revents && !drain(out.read.fd, outcome.out, limits.max_out, outcome.out_overflow))
        out.read.reset();
      if (err_slot >= 0 && fds[err_slot].revents && !drain(err.read.fd, outcome.err, limits.max_err, err_overflow))
        err.read.reset();
    }
    if (!exited) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
        if (errno == EINTR) continue;
        outcome.kind = ChildOutcome::Kind::WaitFailed;
        outcome.system_error = errno_text(errno);
        kill_group();
        reap();
        return outcome;
      }
      if (info.si_pid == pid) {
        // Whatever the program left behind in its group goes with it, so
        // its pipes reach their end; then the program itself is reaped.
        kill_group();
        reap();
        exited = true;
        drain_until = SteadyClock::now() + kDrainAfterExit;
      }
    }
  }
  if (WIFEXITED(status)) {
    outcome.kind = ChildOutcome::Kind::Exited;
    outcome.exit_code = WEXITSTATUS(status);
  } else {
    outcome.kind = ChildOutcome::Kind::Signalled;
  }
  if (written < input.size() && outcome.write_error.empty()) outcome.write_error = errno_text(EPIPE);
  return outcome;
}

}  // namespace kv::printing
