/*
 * Tests resolve_data_dir on a hand-built DataDirEnvironment, so the process environment plays no
 * part. An absolute XDG data home wins, then the home's .local/share, each with the application id
 * appended and nothing created. Without an absolute home, it falls back to a per-user folder in
 * the temp dir created with mode 0700. That folder is refused when it is a symlink, not a folder,
 * or owned by another uid.
 */
#include "store/data_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "temp_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr const char* kId = "br.com.kivrotan.desktop";

// lstat reads the entry itself, not what a symlink points to; masking with 07777 keeps only
// permission and special bits.
unsigned lstat_mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The temp dir is the test's own folder and uid the real one, so the fallback folder lands inside
// tmp.
DataDirEnvironment env_in(const TempDir& tmp) {
  DataDirEnvironment env;
  env.temp_dir = tmp.path();
  env.uid = static_cast<unsigned>(::getuid());
  return env;
}

TEST(DataDir, ResolvedFromXdgThenHome) {
  TempDir tmp;
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string expected;
  } cases[] = {
      {"/srv/xdg", "/home/ana", std::string("/srv/xdg/") + kId},
      {"relative/xdg", "/home/ana", std::string("/home/ana/.local/share/") + kId},
      {std::nullopt, "/home/ana", std::string("/home/ana/.local/share/") + kId},
      {"", "/home/ana", std::string("/home/ana/.local/share/") + kId},
  };
  // A relative or empty XDG value is ignored in favour of the home.
  for (const auto& tc : cases) {
    DataDirEnvironment env = env_in(tmp);
    env.xdg_data_home = tc.xdg;
    env.home = tc.home;
    auto dir = resolve_data_dir(env);
    ASSERT_TRUE(dir.ok());
    EXPECT_EQ(dir->string(), tc.expected);
  }
  EXPECT_TRUE(fs::is_empty(tmp.path()));  // the regular folder is created by the store, not here
}

TEST(DataDir, FallbackIsPrivatePerUserFolder) {
  TempDir tmp;
  DataDirEnvironment env = env_in(tmp);
  env.home = "not/absolute";
  auto dir = resolve_data_dir(env);
  ASSERT_TRUE(dir.ok()) << dir.error().message;
  // The fallback name is the application id, a dash and the uid, so uid 1000 gives an id ending in
  // "-1000".
  EXPECT_EQ(*dir, tmp / (std::string(kId) + "-" + std::to_string(env.uid)));
  EXPECT_TRUE(fs::is_directory(*dir));
  EXPECT_EQ(lstat_mode_of(*dir), 0700u);

  // Reused when it is ours; a widened mode is narrowed again.
  ASSERT_EQ(::chmod(dir->c_str(), 0755), 0);
  // Widening to 0755 and resolving again shows that a reused folder is narrowed back to 0700.
  auto again = resolve_data_dir(env);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(lstat_mode_of(*dir), 0700u);
}

TEST(DataDir, FallbackRefusesForeignEntries) {
  TempDir tmp;
  DataDirEnvironment env = env_in(tmp);
  fs::path fallback = tmp / (std::string(kId) + "-" + std::to_string(env.uid));

  fs::create_directory(tmp / "elsewhere");
  // A symlink is refused even though its target is a real folder.
  fs::create_directory_symlink(tmp / "elsewhere", fallback);
  auto link = resolve_data_dir(env);
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error().message, "Pasta de dados recusada: " + fallback.string() + " é um link simbólico.");
  fs::remove(fallback);

  { std::ofstream(fallback) << "x"; }
  auto file = resolve_data_dir(env);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().message, "Pasta de dados recusada: " + fallback.string() + " não é uma pasta.");
  fs::remove(fallback);

  // Another account's folder: pretend to be someone else when we cannot chown.
  fs::create_directory(fallback);
  DataDirEnvironment other = env;
  // As root, chown to uid 65534 makes the folder truly foreign. Otherwise the environment claims
  // uid+1 and the fallback path is recomputed, since its name carries the uid, so a folder we own
  // looks like another user's.
  if (::getuid() == 0) {
    ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
  } else {
    other.uid = env.uid + 1;
    fallback = tmp / (std::string(kId) + "-" + std::to_string(other.uid));
    fs::create_directory(fallback);
  }
  auto foreign = resolve_data_dir(other);
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error().message, "Pasta de dados recusada: " + fallback.string() + " pertence a outro usuário.");
}

TEST(DataDir, ProcessEnvironment) {
  // Built from the running process, so only the uid and a non-empty temp dir can be checked.
  DataDirEnvironment env = data_dir_environment();
  EXPECT_EQ(env.uid, static_cast<unsigned>(::getuid()));
  EXPECT_FALSE(env.temp_dir.empty());
}

}  // namespace
}  // namespace kv
