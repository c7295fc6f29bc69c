#include "store/program_run.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "store/ids.h"

namespace kv {

namespace {

namespace fs = std::filesystem;

constexpr const char* kLockSuffix = ".lock";
constexpr const char* kUnplacedSuffix = ".lock.new";  // made, not yet locked and in place

struct ThisRun {
  std::mutex mutex;
  std::string id;
  int fd = -1;
};

ThisRun& this_run() {
  static ThisRun* run = new ThisRun;  // never destroyed: the lock lasts to the process's very end
  return *run;
}

fs::path runs_dir(const fs::path& data_dir) { return data_dir / kProgramRunsFolder; }

// The system's reason for `err`, in the user's words.
std::string reason_text(int err) {
  switch (err) {
    case ENOTDIR:
      return "um componente do caminho não é uma pasta";
    case ENOENT:
      return "a pasta não existe";
    case EACCES:
    case EPERM:
      return "permissão negada";
    case EROFS:
      return "o disco está somente para leitura";
    case ENOSPC:
    case EDQUOT:
      return "não há espaço no disco";
    case EEXIST:
      return "o arquivo já existe";
    case ELOOP:
      return "o caminho é um link simbólico";
    case EISDIR:
      return "o caminho é uma pasta";
    case ENAMETOOLONG:
      return "o caminho é longo demais";
    case EMFILE:
    case ENFILE:
      return "arquivos abertos demais";
    case EIO:
      return "erro de leitura ou gravação no disco";
    case EWOULDBLOCK:
      return "o arquivo está travado por outro processo";
    default:
      if (const char* name = ::strerrorname_np(err)) return std::string("erro do sistema ") + name;
      return "erro do sistema " + std::to_string(err);
  }
}

std::string system_error(const fs::path& file, int err) { return file.string() + ": " + reason_text(err); }

// Takes the lock of the open file `fd` (the file `file`) without waiting:
// true when taken, false when another open file holds it.
Result<bool> try_lock(int fd, const fs::path& file) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return Error(system_error(file, errno));
  }
  return true;
}

// Whether the run file `file` belongs to an ended run; removes it then.
// Anything under that name that is not a regular file is no run's file
// (those are only ever made as regular files): the run it names has none,
// and the entry is left alone. It is opened without waiting (a FIFO would
// wait for a writer) and never through a symbolic link.
Result<bool> file_run_ended(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    return Error(system_error(file, errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return Error(system_error(file, err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return true;
  }
  auto unheld = try_lock(fd, file);
  if (unheld && *unheld) ::unlink(file.c_str());  // while locked: nobody can take it for a live run
  ::close(fd);
  return unheld;
}

// One attempt to put a locked file in place for a new run; its descriptor.
Result<int> place_locked_file(const fs::path& dir, const std::string& id) {
  const fs::path unplaced = dir / (id + kUnplacedSuffix);
  const fs::path placed = dir / (id + kLockSuffix);
  const int fd = ::open(unplaced.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error(system_error(unplaced, errno));
  // The file is renamed only once locked, so that a file under its final
  // name is never free while its run goes on. A sweep that took the
  // unplaced file first has removed it: the lock or the rename then fails.
  auto locked = try_lock(fd, unplaced);
  if (locked && *locked && ::rename(unplaced.c_str(), placed.c_str()) == 0) return fd;
  const std::string why = !locked ? locked.error().message : system_error(placed, *locked ? errno : EWOULDBLOCK);
  ::unlink(unplaced.c_str());
  ::close(fd);
  return Error(why);
}

}  // namespace

Result<std::string> begin_program_run(const fs::path& data_dir) {
  const fs::path dir = runs_dir(data_dir);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Error(system_error(dir, errno));
  Error last;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string id = new_uuid();
    auto fd = place_locked_file(dir, id);
    if (!fd) {
      last = fd.error();
      continue;
    }
    ThisRun& run = this_run();
    std::lock_guard lock(run.mutex);
    if (run.fd >= 0) ::close(run.fd);  // no unlock: a parent of a fork keeps its lock
    run.fd = *fd;
    run.id = id;
    return id;
  }
  return last;
}

std::string program_run_id() {
  ThisRun& run = this_run();
  std::lock_guard lock(run.mutex);
  return run.id;
}

Result<bool> program_run_ended(const fs::path& data_dir, const std::string& id) {
  if (data_dir.empty() || id.empty() || id.find('/') != std::string::npos || id.starts_with('.'))
    return Error("execução desconhecida: " + id);
  return file_run_ended(runs_dir(data_dir) / (id + kLockSuffix));
}

void forget_ended_program_runs(const fs::path& data_dir) {
  if (data_dir.empty()) return;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(runs_dir(data_dir), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(kLockSuffix) || name.ends_with(kUnplacedSuffix)) (void)file_run_ended(entry.path());
  }
}

}  // namespace kv
