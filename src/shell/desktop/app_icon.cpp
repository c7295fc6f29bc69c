/*
 * Finds the 128x128 icon from the running program's path, trying <prefix>/share/kivrotan/icons
 * first and then the program's own icons folder.
 */
#include "shell/desktop/app_icon.h"

#include <system_error>

namespace kv {

std::filesystem::path find_app_icon(const std::filesystem::path& program) {
  if (program.empty()) return {};
  const auto bin = program.parent_path();
  const std::filesystem::path icon = std::filesystem::path("icons") / "128x128.png";
  std::error_code ec;
  // The error_code overload makes an unreadable candidate count as absent instead of throwing.
  for (const auto& candidate : {bin.parent_path() / "share" / "kivrotan" / icon, bin / icon})
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  return {};
}

std::filesystem::path find_app_icon() {
  std::error_code ec;
  // If /proc/self/exe cannot be read, the result is an empty path and no search is made.
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : find_app_icon(program);
}

}  // namespace kv
