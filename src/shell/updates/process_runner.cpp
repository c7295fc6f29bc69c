/*
 * Starts a program from an argument vector with standard input on /dev/null and its output and
 * error on two close-on-exec pipes. It reads both pipes until each reaches end of file, then waits
 * for the program and records its exit status. Pipe owns the descriptors, so every early return
 * closes them.
 */
#include "shell/updates/process_runner.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/platform/spawn_program.h"

namespace kv {
namespace {

struct Pipe {
  int fds[2] = {-1, -1};
  ~Pipe() {
    for (int& fd : fds)
      if (fd >= 0) ::close(fd);
  }
  // Marking a closed end -1 keeps the destructor from closing it a second time.
  void close_end(int i) {
    if (fds[i] >= 0) ::close(fds[i]);
    fds[i] = -1;
  }
};

}  // namespace

Result<ProcessOutput> run_process(const std::vector<std::string>& argv) {
  if (argv.empty()) return Error("programa não informado");
  Pipe out, err;
  if (::pipe2(out.fds, O_CLOEXEC) != 0 || ::pipe2(err.fds, O_CLOEXEC) != 0)
    return Error(std::string("pipe: ") + std::strerror(errno));

  int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_in < 0) return Error(std::string("/dev/null: ") + std::strerror(errno));
  auto spawned = spawn_program({argv, null_in, out.fds[1], err.fds[1]});
  ::close(null_in);
  if (!spawned) return Error("não foi possível executar " + argv[0] + ": " + spawned.error().message);
  const pid_t pid = *spawned;
  // The parent drops its copies of the write ends, because read sees end of file only once no
  // writer holds a pipe open.
  out.close_end(1);
  err.close_end(1);

  ProcessOutput result;
  // Both pipes are polled together, so a program that fills one pipe while the other is unread
  // cannot stall the reader.
  pollfd fds[2] = {{out.fds[0], POLLIN, 0}, {err.fds[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buf[8192];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error(std::string("waitpid: ") + std::strerror(errno));
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace kv
