// Where the program finds its icon: in the tree it is installed in, in its
// bundle folder, in the build tree; never in an icons folder higher up and
// never in the source tree it was built from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop_fixture.h"
#include "shell/desktop/app_icon.h"

namespace kv::testing {
namespace {

namespace fs = std::filesystem;

void make_file(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "png";
}

std::string read_log(const fs::path& file) {
  std::ostringstream out;
  out << std::ifstream(file).rdbuf();
  return out.str();
}

TEST(AppIcon, FoundOnlyBesideTheProgram) {
  struct Case {
    const char* icon;  // relative to a fresh folder; empty: none at all
    const char* program;
    bool found;
  } cases[] = {
      {"usr/share/kivrotan/icons/128x128.png", "usr/bin/kivrotan", true},
      {"bundle/icons/128x128.png", "bundle/kivrotan", true},
      // Unrelated icons above the program.
      {"icons/128x128.png", "opt/kivrotan/bin/kivrotan", false},
      {"opt/icons/128x128.png", "opt/bin/kivrotan", false},
      {"share/kivrotan/icons/128x128.png", "usr/local/bin/kivrotan", false},
      // None anywhere: not the source tree's either.
      {"", "usr/bin/kivrotan", false},
  };
  for (const auto& c : cases) {
    const auto dir = unique_temp_dir("icon");
    if (*c.icon) make_file(dir / c.icon);
    const fs::path expected = c.found ? dir / c.icon : fs::path();
    EXPECT_EQ(find_app_icon(dir / c.program), expected) << c.icon << " / " << c.program;
    fs::remove_all(dir);
  }
}

TEST(AppIcon, TheBuildTreeHasTheInstalledLayout) {
  const fs::path build = KIVROTAN_BINARY_DIR;
  EXPECT_EQ(find_app_icon(build / "src" / "kivrotan"), build / "share" / "kivrotan" / "icons" / "128x128.png");
}

// An installed copy carries its icons and finds them, even with an icons
// folder above it.
TEST(AppIcon, AnInstalledProgramHasItsIcons) {
  const auto dir = unique_temp_dir("install");
  const auto prefix = dir / "prefix";
  make_file(dir / "icons" / "128x128.png");
  const auto log = dir / "install.log";
  const std::string command = std::string("'") + KIVROTAN_CMAKE + "' --install '" + KIVROTAN_BINARY_DIR +
                              "' --prefix '" + prefix.string() + "' >'" + log.string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << read_log(log);

  const auto icons = prefix / "share" / "kivrotan" / "icons";
  for (const char* icon : {"32x32.png", "128x128.png", "128x128@2x.png", "icon.ico"}) {
    EXPECT_TRUE(fs::is_regular_file(icons / icon)) << icon;
    EXPECT_EQ(fs::file_size(icons / icon), fs::file_size(fs::path(KIVROTAN_SOURCE_DIR) / "icons" / icon)) << icon;
  }
  const auto program = prefix / "bin" / "kivrotan";
  ASSERT_TRUE(fs::is_regular_file(program));
  EXPECT_EQ(find_app_icon(program), icons / "128x128.png");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kv::testing
