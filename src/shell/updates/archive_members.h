// Safety checks on a bundle archive before and after it is unpacked: no
// member may land, or point, outside the staging folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "store/result.h"

namespace kv {

// One member name as the archive lists it: refused when absolute, when a
// component is "..", or when it carries escaped (non-printable) characters.
Status check_archive_member_name(std::string_view name);

// The listing of `tar --list`: every line checked as above.
Status check_archive_listing(std::string_view listing);

// After unpacking: every entry under `root` is a folder, a regular file or a
// symbolic link whose target resolves inside `root`, and no regular file is
// also linked from outside it.
Status check_unpacked_tree(const std::filesystem::path& root);

}  // namespace kv
