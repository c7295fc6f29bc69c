/*
 * Installs a release as a new program bundle. The archive bytes go to a hidden temporary file
 * beside the bundle. Tar lists the archive so the member names can be checked, then extracts it
 * into a fresh staging folder, after which the tree, its bundle.json and its program file are
 * verified. swap_in then exchanges staging and bundle, or falls back to two renames, and install
 * restarts the program, rolling back to the backup folder if the restart returns. stage must
 * succeed before swap_in, and roll_back follows a successful swap_in.
 */
#include "shell/updates/bundle_installer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "shell/updates/archive_members.h"
#include "shell/updates/process_runner.h"
#include "shell/updates/version.h"

namespace kv {
namespace fs = std::filesystem;

namespace {

Error install_error(const std::string& why) { return Error("Falha ao instalar atualização: " + why); }

std::string errno_text() { return std::strerror(errno); }

// Only these fixed locations are tried, so tar is never looked up through PATH.
Result<std::string> tar_program() {
  for (const char* candidate : {"/usr/bin/tar", "/bin/tar"})
    if (::access(candidate, X_OK) == 0) return std::string(candidate);
  return install_error("o programa tar não foi encontrado");
}

// The archive bytes in a private file beside the bundle; removed on scope exit.
class ArchiveFile {
 public:
  // Runs on every return from stage, so the archive copy never outlives the installation attempt,
  // whether it succeeded or not.
  ~ArchiveFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  Status write(const fs::path& dir, const std::string& stem, const InstallerBytes& bytes) {
    // A hidden file in the bundle's parent, e.g. /opt/app gives /opt/.app.update-XXXXXX. mkostemp
    // replaces the X's and opens the file with close-on-exec, so processes started later do not
    // inherit it.
    std::string name = (dir / ("." + stem + ".update-XXXXXX")).string();
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return install_error("não foi possível gravar o pacote: " + errno_text());
    path_ = name;
    std::size_t done = 0;
    // write may store fewer bytes than asked, so the loop resumes at the offset reached. It
    // retries on EINTR and treats a zero-byte write as a failure, so it cannot spin.
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        std::string why = errno_text();
        ::close(fd);
        return install_error("não foi possível gravar o pacote: " + why);
      }
      done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return install_error("não foi possível gravar o pacote: " + errno_text());
    return {};
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

Status run_tar(const std::vector<std::string>& argv, std::string* listing) {
  auto ran = run_process(argv);
  if (!ran) return install_error(ran.error().message);
  if (ran->exit_code != 0) {
    std::string why = ran->err;
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    return install_error("pacote ilegível" + (why.empty() ? std::string() : " (" + why + ")"));
  }
  if (listing) *listing = std::move(ran->out);
  return {};
}

Status check_staged_bundle(const fs::path& staged, const std::string& version, const std::string& program) {
  std::ifstream in(staged / kBundleMarkerName);
  if (!in) return install_error("o pacote não tem " + std::string(kBundleMarkerName));
  // Parsed with exceptions disabled: malformed JSON becomes a discarded value instead of throwing.
  auto marker = nlohmann::json::parse(in, nullptr, false);
  if (marker.is_discarded() || !marker.is_object() || !marker.contains("version") ||
      !marker["version"].is_string())
    return install_error(std::string(kBundleMarkerName) + " inválido no pacote");
  auto packed = parse_version(marker["version"].get<std::string>());
  auto offered = parse_version(version);
  // Versions are compared after parse_version, not as text, and an unparsable version on either
  // side fails.
  if (!packed || !offered || *packed != *offered)
    return install_error("o pacote não corresponde à versão " + version);

  struct stat st{};
  // Uses lstat, so a symbolic link in place of the program is refused. The file must also be
  // executable by its owner.
  if (::lstat((staged / program).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return install_error("o pacote não tem o programa " + program);
  return {};
}

}  // namespace

Result<BundleLayout> running_bundle_layout() {
  std::error_code ec;
  // /proc/self/exe links to the running executable, e.g. /opt/app/kivrotan gives the folder
  // /opt/app and the name kivrotan.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return install_error("local do programa desconhecido: " + ec.message());
  return BundleLayout{exe.parent_path(), exe.filename().string()};
}

BundleInstaller::BundleInstaller(BundleLayout layout, BundleInstallerHooks hooks)
    : layout_(std::move(layout)), hooks_(std::move(hooks)) {}

fs::path BundleInstaller::backup_dir() const {
  fs::path root = layout_.install_dir;
  // /opt/app gives /opt/app.previous, in the same parent as the bundle.
  return root.parent_path() / (root.filename().string() + ".previous");
}

Result<fs::path> BundleInstaller::stage(const std::string& version, const InstallerBytes& bytes) const {
  KV_ASSIGN(std::string tar, tar_program());
  const fs::path parent = layout_.install_dir.parent_path();
  const std::string stem = layout_.install_dir.filename().string();

  ArchiveFile archive;
  KV_TRY(archive.write(parent, stem, bytes));

  std::string listing;
  // Names are checked from the listing before anything is extracted. The literal quoting style
  // prints names as they are, unescaped, so the character checks see the real names.
  KV_TRY(run_tar({tar, "--list", "--gzip", "--quoting-style=literal", "--file=" + archive.path()}, &listing));
  if (auto names = check_archive_listing(listing); !names) return install_error(names.error().message);

  // Staging beside the bundle keeps it on the same file system, which rename requires.
  std::string staging = (parent / ("." + stem + ".staging-XXXXXX")).string();
  if (!::mkdtemp(staging.data())) return install_error("não foi possível criar a pasta temporária: " + errno_text());
  ::chmod(staging.c_str(), 0755);
  fs::path staged(staging);
  // From here on, every failure removes the staging folder before returning the error.
  auto discard = [&](Error e) -> Result<fs::path> {
    std::error_code ec;
    fs::remove_all(staged, ec);
    return e;
  };

  // Extraction ignores the owners and stored permissions in the archive and does not overwrite the
  // metadata of folders already present.
  if (auto unpacked = run_tar({tar, "--extract", "--gzip", "--file=" + archive.path(), "--directory=" + staging,
                               "--no-same-owner", "--no-same-permissions", "--no-overwrite-dir"},
                              nullptr);
      !unpacked)
    return discard(std::move(unpacked).error());
  if (auto tree = check_unpacked_tree(staged); !tree) return discard(install_error(tree.error().message));
  if (auto bundle = check_staged_bundle(staged, version, layout_.program_name); !bundle)
    return discard(std::move(bundle).error());
  return staged;
}

Status BundleInstaller::swap_in(const fs::path& staged) const {
  const fs::path& root = layout_.install_dir;
  const fs::path backup = backup_dir();
  std::error_code ec;
  // An older backup is removed first so the folder that was running can take its name.
  fs::remove_all(backup, ec);
  if (ec) return install_error("não foi possível remover a cópia anterior: " + ec.message());

  // One atomic exchange: afterwards root holds the new bundle and the staged path holds the old
  // one.
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) == 0) {
    // The running bundle now sits at the staging path: keep it as the backup.
    if (::rename(staged.c_str(), backup.c_str()) != 0) fs::remove_all(staged, ec);
    return {};
  }
  // These errors mean the exchange is not supported here. Any other error stops here with both
  // folders untouched.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    return install_error("não foi possível trocar a instalação: " + errno_text());

  // No atomic exchange on this file system: move the bundle aside, then the
  // staged one in, putting the bundle back when the second step fails.
  if (::rename(root.c_str(), backup.c_str()) != 0)
    return install_error("não foi possível guardar a instalação atual: " + errno_text());
  // Between the two renames, no folder sits at the bundle path.
  if (::rename(staged.c_str(), root.c_str()) != 0) {
    std::string why = errno_text();
    ::rename(backup.c_str(), root.c_str());
    return install_error("não foi possível trocar a instalação: " + why);
  }
  return {};
}

Status BundleInstaller::roll_back() const {
  const fs::path& root = layout_.install_dir;
  const fs::path backup = backup_dir();
  // Also an exchange: the failed release lands at the backup path and is then removed.
  if (::renameat2(AT_FDCWD, backup.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) != 0)
    return install_error("não foi possível restaurar a instalação anterior: " + errno_text());
  std::error_code ec;
  fs::remove_all(backup, ec);  // now the release that failed to start
  return {};
}

Status BundleInstaller::install(const UpdateOffer& offer, const InstallerBytes& bytes) {
  std::error_code ec;
  // Only a folder holding bundle.json may be replaced.
  if (!fs::is_regular_file(layout_.install_dir / kBundleMarkerName, ec))
    return Error("Esta instalação do Kivrotan não pode ser atualizada automaticamente.");

  KV_ASSIGN(fs::path staged, stage(offer.version, bytes));
  if (auto swapped = swap_in(staged); !swapped) {
    // If the exchange succeeded it already moved the staged folder; otherwise the folder is
    // removed here.
    fs::remove_all(staged, ec);
    return swapped;
  }

  if (hooks_.before_restart) hooks_.before_restart();
  const fs::path program = layout_.install_dir / layout_.program_name;
  // Either restart replaces the process and returns only when it fails.
  Status restarted = hooks_.restart ? hooks_.restart(program) : restart_program(program);
  if (restarted) return {};

  (void)roll_back();
  if (hooks_.restart_failed) hooks_.restart_failed();
  return Error("Falha ao reiniciar o Kivrotan: " + restarted.error().message);
}

}  // namespace kv
