/*
 * Checks that an update archive cannot place or point anything outside its staging folder, first
 * on tar's name listing before extraction and then on the unpacked tree. The listing check splits
 * the text into lines and applies the per-name rules to each. The tree check walks the extracted
 * folder with lstat, resolves each symbolic link against the canonical root, and compares each
 * regular file's link count with the links found inside.
 */
#include "shell/updates/archive_members.h"

#include <map>
#include <string>
#include <system_error>
#include <utility>

#include <sys/stat.h>

namespace kv {
namespace fs = std::filesystem;

namespace {

Error bad_member(std::string_view name) {
  return Error("Pacote de atualização com caminho inválido: " + std::string(name));
}

// True when candidate lies at or below root, judged lexically: with root /s, /s/a gives "a" and /s
// itself gives ".", both accepted, while /t/x gives "../t/x" and is refused. An empty relative
// path, meaning no common base, is refused too. Both paths must already be canonical for this to
// hold.
bool inside(const fs::path& root, const fs::path& candidate) {
  auto rel = candidate.lexically_relative(root);
  if (rel.empty()) return false;
  auto first = rel.begin();
  return first == rel.end() || (*first != ".." && !first->empty());
}

}  // namespace

Status check_archive_member_name(std::string_view name) {
  if (name.empty()) return bad_member(name);
  if (name.front() == '/') return bad_member(name);
  for (unsigned char c : name)
    if (c == '\\' || c < 0x20 || c == 0x7f) return bad_member(name);
  std::string_view rest = name;
  // Walks the components between slashes, so "a/../b" and a trailing "a/.." are both refused,
  // while empty and "." components pass.
  while (!rest.empty()) {
    auto slash = rest.find('/');
    auto part = rest.substr(0, slash);
    if (part == "..") return bad_member(name);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return {};
}

Status check_archive_listing(std::string_view listing) {
  bool any = false;
  while (!listing.empty()) {
    auto nl = listing.find('\n');
    auto line = listing.substr(0, nl);
    if (!line.empty()) {
      KV_TRY(check_archive_member_name(line));
      any = true;
    }
    if (nl == std::string_view::npos) break;
    listing.remove_prefix(nl + 1);
  }
  // A listing of only blank lines counts as empty and is refused.
  if (!any) return Error("Pacote de atualização vazio");
  return {};
}

Status check_unpacked_tree(const fs::path& root_in) {
  std::error_code ec;
  // The root is made canonical so that lexically_relative and inside() compare it against other
  // fully resolved paths.
  fs::path root = fs::canonical(root_in, ec);
  if (ec) return Error("Pasta de atualização inacessível: " + ec.message());

  // (device, inode) -> links seen inside the tree, and the file's link count
  std::map<std::pair<dev_t, ino_t>, std::pair<nlink_t, nlink_t>> inodes;

  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  if (ec) return Error("Pasta de atualização inacessível: " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return Error("Pasta de atualização inacessível: " + ec.message());
    const fs::path& p = it->path();
    auto rel = p.lexically_relative(root).string();
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) return bad_member(rel);
    if (S_ISLNK(st.st_mode)) {
      fs::path target = fs::read_symlink(p, ec);
      if (ec || target.is_absolute()) return bad_member(rel);
      // The target is resolved from the link's own folder, following links along the way: with
      // root /s, a link /s/a/l to "../../x" resolves to /x and is refused.
      fs::path resolved = fs::weakly_canonical(p.parent_path() / target, ec);
      if (ec || !inside(root, resolved)) return bad_member(rel);
      it.disable_recursion_pending();
    } else if (S_ISREG(st.st_mode)) {
      auto& seen = inodes[{st.st_dev, st.st_ino}];
      seen.first += 1;
      // Counts how many of a file's hard links appear in the tree. A file with st_nlink 2 seen
      // once has its other link elsewhere, which the loop below refuses.
      seen.second = st.st_nlink;
    } else if (!S_ISDIR(st.st_mode)) {
      return bad_member(rel);
    }
  }
  for (const auto& [key, counts] : inodes)
    if (counts.first < counts.second)
      return Error("Pacote de atualização com vínculo para fora da pasta");
  return {};
}

}  // namespace kv
