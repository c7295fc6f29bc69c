/*
 * Works out the per-user data folder from a snapshot of the environment. Only for the
 * temporary-folder fallback does it also create and vet the folder. data_dir_environment reads the
 * environment variables, the password database and the temporary directory. resolve_data_dir turns
 * that snapshot into a path, so tests can pass their own DataDirEnvironment.
 */
#include "store/data_dir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "build_settings.h"

namespace kv {

namespace {

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset.
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> account_home(uid_t uid) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when there is no fixed limit; 16384 bytes is used then.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir ||
      !*pw.pw_dir)
    return std::nullopt;
  return std::string(pw.pw_dir);
}

bool absolute(const std::optional<std::string>& p) { return p && !p->empty() && (*p)[0] == '/'; }

}  // namespace

DataDirEnvironment data_dir_environment() {
  DataDirEnvironment env;
  env.xdg_data_home = env_text("XDG_DATA_HOME");
  env.home = env_text("HOME");
  if (!env.home) env.home = account_home(getuid());
  std::error_code ec;
  env.temp_dir = std::filesystem::temp_directory_path(ec);
  if (ec || env.temp_dir.empty()) env.temp_dir = "/tmp";
  env.uid = static_cast<unsigned>(getuid());
  return env;
}

Status ensure_private_dir(const std::filesystem::path& dir, unsigned uid) {
  const std::string where = dir.string();
  // EEXIST is accepted so that an existing entry is vetted below. mkdir's mode is reduced by the
  // umask, and the chmod below corrects that.
  if (::mkdir(where.c_str(), 0700) != 0 && errno != EEXIST)
    return Error("Falha ao criar pasta de dados: " + where + ": " + std::strerror(errno));
  struct stat st {};
  // lstat does not follow a link, so a link shows as a link and is refused.
  if (::lstat(where.c_str(), &st) != 0)
    return Error("Falha ao criar pasta de dados: " + where + ": " + std::strerror(errno));
  if (S_ISLNK(st.st_mode))
    return Error("Pasta de dados recusada: " + where + " é um link simbólico.");
  if (!S_ISDIR(st.st_mode)) return Error("Pasta de dados recusada: " + where + " não é uma pasta.");
  if (st.st_uid != static_cast<uid_t>(uid))
    return Error("Pasta de dados recusada: " + where + " pertence a outro usuário.");
  // Masking with 07777 includes the setuid, setgid and sticky bits, so any of those also triggers
  // the chmod. Ownership is checked first, so another user's folder is never touched.
  if ((st.st_mode & 07777) != 0700 && ::chmod(where.c_str(), 0700) != 0)
    return Error("Falha ao proteger pasta de dados: " + where + ": " + std::strerror(errno));
  return {};
}

Result<std::filesystem::path> resolve_data_dir(const DataDirEnvironment& env) {
  const std::string identifier = kv::build::kIdentifier;
  // A relative XDG_DATA_HOME is passed over, and so is a relative HOME.
  if (absolute(env.xdg_data_home)) return std::filesystem::path(*env.xdg_data_home) / identifier;
  if (absolute(env.home)) return std::filesystem::path(*env.home) / ".local" / "share" / identifier;

  std::filesystem::path fallback = env.temp_dir / (identifier + "-" + std::to_string(env.uid));
  KV_TRY(ensure_private_dir(fallback, env.uid));
  return fallback;
}

Result<std::filesystem::path> resolve_data_dir() { return resolve_data_dir(data_dir_environment()); }

}  // namespace kv
