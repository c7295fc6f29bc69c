// The program's icon (icons/128x128.png of the bundle icons) for its window
// and tray.
//
// It is looked for only where the program's own resources are: in the
// installed tree beside the program (<prefix>/share/kivrotan/icons when the
// program is <prefix>/bin/kivrotan), or in the icons folder of the program's
// own folder (a bundle that holds the program and its resources). A build
// tree has the first layout too (the icons are copied beside the programs'
// folder at configure time). Nothing above those folders is ever looked at,
// so an unrelated icons folder higher up is never taken.
#pragma once

#include <filesystem>

namespace kv {

// The icon of the program file `program`; empty when neither place has it.
std::filesystem::path find_app_icon(const std::filesystem::path& program);

// The icon of the running program; empty when it has none.
std::filesystem::path find_app_icon();

}  // namespace kv
