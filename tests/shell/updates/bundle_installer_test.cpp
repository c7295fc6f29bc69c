/*
 * Tests installing an update bundle, delivered as a gzip tar archive, over an existing bundled
 * installation. Each fixture holds an installed bundle (a program script, the bundle.json marker
 * and ui/index.html) and builds releases beside it, packed with the system tar. A successful
 * install swaps the release into place, moves the old bundle to a .previous backup and goes
 * through the restart hooks. Refused archives, an unmarked installation and a failed restart must
 * leave the old bundle in place with no stray folders. The archive member helpers are checked
 * directly for names and hard links.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "shell/updates/archive_members.h"
#include "shell/updates/bundle_installer.h"
#include "shell/updates/minisign_tool.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// A shell script with execute bits, so the installer finds an executable program; its output
// carries the version.
void write_program(const fs::path& p, const std::string& text) {
  write_file(p, "#!/bin/sh\necho " + text + "\n");
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec);
}

void write_bundle(const fs::path& dir, const std::string& version) {
  fs::create_directories(dir / "ui");
  write_program(dir / "kivrotan", "versão " + version);
  // The version field of this marker is compared with the offered version.
  write_file(dir / "bundle.json", R"({"name":"kivrotan-desktop","version":")" + version + R"("})");
  write_file(dir / "ui" / "index.html", "<p>" + version + "</p>");
}

class BundleInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = test::make_temp_dir("bundle");
    app = base / "kivrotan";
    // The installed bundle every test starts from.
    write_bundle(app, "2.6.13");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base, ec);
  }

  // A gzip tar of `dir`'s contents; extra tar options go before the members.
  InstallerBytes pack(const fs::path& dir, std::vector<std::string> extra = {},
                      std::vector<std::string> members = {"."}) {
    auto out = base / "pacote.tar.gz";
    // Options in extra go after -czf and before -C, so a --transform renames members as they are
    // written. Members are paths relative to dir, defaulting to . for the whole tree.
    std::vector<std::string> argv = {"/usr/bin/tar", "-czf", out.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("-C");
    argv.push_back(dir.string());
    argv.insert(argv.end(), members.begin(), members.end());
    auto r = run_process(argv);
    // A tar failure fails the test, but the function still returns whatever bytes were read.
    EXPECT_TRUE(r.ok() && r->exit_code == 0) << (r.ok() ? r->err : r.error().message);
    auto text = read_file(out);
    // The archive is removed so it is not reported by leftovers.
    fs::remove(out);
    return InstallerBytes(text.begin(), text.end());
  }

  fs::path release(const std::string& version) {
    auto dir = base / ("release-" + version);
    write_bundle(dir, version);
    return dir;
  }

  BundleInstaller installer() {
    BundleInstallerHooks hooks;
    // Hooks append to events in call order, so tests can check that the instance is released
    // before the restart and taken back after a failed one.
    hooks.before_restart = [this] { events.push_back("release instance"); };
    hooks.restart_failed = [this] { events.push_back("take instance back"); };
    hooks.restart = [this](const fs::path& program) -> Status {
      events.push_back("restart " + program.string());
      // Setting restart_error makes the restart hook fail with that message.
      if (restart_error) return Error(*restart_error);
      return {};
    };
    return BundleInstaller(BundleLayout{app, "kivrotan"}, hooks);
  }

  // Folders left in the base folder besides the bundle, its backup and the
  // releases built by the test.
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(base)) {
      auto name = e.path().filename().string();
      // Skips the bundle, its backup and the releases; anything else, such as a staging folder,
      // counts as left over.
      if (name == "kivrotan" || name == "kivrotan.previous" || name.rfind("release-", 0) == 0) continue;
      out.push_back(name);
    }
    return out;
  }

  fs::path base, app;
  std::vector<std::string> events;
  std::optional<std::string> restart_error;
};

TEST_F(BundleInstallerTest, SwapsTheReleaseInKeepsABackupAndRestarts) {
  auto bytes = pack(release("2.6.14"));
  auto inst = installer();
  // The offer carries only the version; its other fields stay empty.
  auto r = inst.install(UpdateOffer{"2.6.14", "", "", ""}, bytes);
  ASSERT_TRUE(r.ok()) << r.error().message;

  EXPECT_EQ(read_file(app / "ui" / "index.html"), "<p>2.6.14</p>");
  EXPECT_EQ(read_file(base / "kivrotan.previous" / "ui" / "index.html"), "<p>2.6.13</p>");
  EXPECT_TRUE(::access((app / "kivrotan").c_str(), X_OK) == 0);
  // Restart is called with the program inside the new bundle, after the release hook.
  EXPECT_EQ(events, (std::vector<std::string>{"release instance", "restart " + (app / "kivrotan").string()}));
  EXPECT_TRUE(leftovers().empty());

  // The next release replaces the older backup.
  ASSERT_TRUE(inst.install(UpdateOffer{"v2.6.15", "", "", ""}, pack(release("2.6.15"))).ok());
  EXPECT_EQ(read_file(app / "ui" / "index.html"), "<p>2.6.15</p>");
  EXPECT_EQ(read_file(base / "kivrotan.previous" / "ui" / "index.html"), "<p>2.6.14</p>");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(BundleInstallerTest, UnsafeOrWrongArchivesAreRefusedAndChangeNothing) {
  struct Case {
    const char* name;
    std::function<InstallerBytes()> make;
    std::string error_part;
  };
  // Each case builds its own bad archive. -P keeps the leading / or .. that the transform writes
  // into member names, so the installer receives them as written.
  std::vector<Case> cases = {
      {"member escaping with ..",
       [&] {
         auto dir = release("2.6.14");
         write_file(dir / "evil", "x");
         return pack(dir, {"-P", "--transform=s,^evil,../evil,"}, {"kivrotan", "bundle.json", "ui", "evil"});
       },
       "caminho inválido: ../evil"},
      {"absolute member",
       [&] {
         auto dir = release("2.6.14");
         write_file(dir / "evil", "x");
         return pack(dir, {"-P", "--transform=s,^evil," + (base / "abs-evil").string() + ","},
                     {"kivrotan", "bundle.json", "ui", "evil"});
       },
       "caminho inválido: /"},
      {"absolute symbolic link",
       [&] {
         auto dir = release("2.6.14");
         // The link target is the absolute path of base, outside the bundle.
         fs::create_symlink(base, dir / "fora");
         return pack(dir);
       },
       "caminho inválido: fora"},
      {"relative symbolic link leaving the bundle",
       [&] {
         auto dir = release("2.6.14");
         // The relative target climbs three levels from ui, past the bundle root.
         fs::create_symlink("../../..", dir / "ui" / "sobe");
         return pack(dir);
       },
       "caminho inválido: ui/sobe"},
      {"version other than the offered one", [&] { return pack(release("2.6.99")); },
       "não corresponde à versão 2.6.14"},
      {"no program",
       [&] {
         auto dir = release("2.6.14");
         fs::remove(dir / "kivrotan");
         return pack(dir);
       },
       "não tem o programa kivrotan"},
      {"program not executable",
       [&] {
         auto dir = release("2.6.14");
         // Without execute bits the program counts as absent and gets the same message.
         fs::permissions(dir / "kivrotan", fs::perms::owner_read | fs::perms::owner_write);
         return pack(dir);
       },
       "não tem o programa kivrotan"},
      {"no bundle marker",
       [&] {
         auto dir = release("2.6.14");
         fs::remove(dir / "bundle.json");
         return pack(dir);
       },
       "não tem bundle.json"},
      {"not an archive", [&] {
         std::string junk = "isto não é um tar.gz";
         return InstallerBytes(junk.begin(), junk.end());
       }, "pacote ilegível"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = c.make();
    // Release folders are removed after packing, so the next case builds its release from scratch
    // rather than on top of this case's extra files.
    fs::remove_all(base / "release-2.6.14");
    fs::remove_all(base / "release-2.6.99");
    auto inst = installer();
    auto r = inst.install(UpdateOffer{"2.6.14", "", "", ""}, bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find(c.error_part), std::string::npos) << r.error().message;
    // Every refusal message starts with the same install-failure prefix.
    EXPECT_EQ(r.error().message.rfind("Falha ao instalar atualização: ", 0), 0u) << r.error().message;
    EXPECT_EQ(read_file(app / "ui" / "index.html"), "<p>2.6.13</p>");
    // No backup exists, so the refusal came before the old bundle was moved.
    EXPECT_FALSE(fs::exists(base / "kivrotan.previous"));
    // Neither escaping member was written outside the staging area.
    EXPECT_FALSE(fs::exists(base / "evil"));
    EXPECT_FALSE(fs::exists(base / "abs-evil"));
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
    EXPECT_TRUE(events.empty());
  }
}

// Without the marker in the installed bundle, the install is refused before anything changes, with
// its own message and no hook calls.
TEST_F(BundleInstallerTest, InstallationWithoutBundleMarkerIsNotTouched) {
  fs::remove(app / "bundle.json");
  auto inst = installer();
  auto r = inst.install(UpdateOffer{"2.6.14", "", "", ""}, pack(release("2.6.14")));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Esta instalação do Kivrotan não pode ser atualizada automaticamente.");
  EXPECT_EQ(read_file(app / "ui" / "index.html"), "<p>2.6.13</p>");
  EXPECT_TRUE(events.empty());
}

// The restart fails after the swap: the old bundle is back in place, the take-back hook runs last,
// and no staging folder remains.
TEST_F(BundleInstallerTest, FailedRestartPutsTheOldBundleBack) {
  restart_error = "Exec format error";
  auto inst = installer();
  auto r = inst.install(UpdateOffer{"2.6.14", "", "", ""}, pack(release("2.6.14")));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Falha ao reiniciar o Kivrotan: Exec format error");
  EXPECT_EQ(read_file(app / "ui" / "index.html"), "<p>2.6.13</p>");
  EXPECT_EQ(events.back(), "take instance back");
  EXPECT_TRUE(leftovers().empty());
}

TEST(ArchiveMembersTest, MemberNames) {
  struct Case {
    const char* name;
    bool ok;
  };
  // A name is refused if any component is .., if it starts with /, if it is empty or if it
  // contains a backslash; ..hidden is just a name beginning with dots. A listing is checked line
  // by line: an empty one, or one with any bad line, fails.
  for (auto c : {Case{"kivrotan", true}, Case{"./ui/index.html", true}, Case{"./", true},
                 Case{"ui/..hidden", true}, Case{"../x", false}, Case{"ui/../../x", false},
                 Case{"ui/..", false}, Case{"/etc/passwd", false}, Case{"a\\nb", false}, Case{"", false}}) {
    EXPECT_EQ(check_archive_member_name(c.name).ok(), c.ok) << c.name;
  }
  EXPECT_FALSE(check_archive_listing("").ok());
  EXPECT_FALSE(check_archive_listing("ok\n../mal\n").ok());
  EXPECT_TRUE(check_archive_listing("./\n./kivrotan\n").ok());
}

// A file with two names inside staged passes, but a hard link to a file outside the tree is
// refused.
TEST(ArchiveMembersTest, HardLinkToAFileOutsideIsRefused) {
  fs::path base = test::make_temp_dir("hardlink");
  fs::create_directories(base / "staged");
  write_file(base / "fora.txt", "segredo");
  write_file(base / "staged" / "a", "a");
  EXPECT_TRUE(check_unpacked_tree(base / "staged").ok());
  // Two names for one file, both inside: fine.
  fs::create_hard_link(base / "staged" / "a", base / "staged" / "b");
  EXPECT_TRUE(check_unpacked_tree(base / "staged").ok());
  fs::create_hard_link(base / "fora.txt", base / "staged" / "c");
  EXPECT_FALSE(check_unpacked_tree(base / "staged").ok());
  fs::remove_all(base);
}

}  // namespace
}  // namespace kv
