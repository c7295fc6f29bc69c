// The per-user data folder that holds the database, its backups and the
// other files the program keeps.
//
// On Linux it is $XDG_DATA_HOME/<identifier>, or ~/.local/share/<identifier>
// when XDG_DATA_HOME is unset or not absolute. When no home folder can be
// found at all, a private per-user folder in the temporary directory is used
// ("<identifier>-<uid>"), created with mode 0700 and refused when it already
// exists as a symbolic link, as something other than a folder, or owned by
// another user, so no other account can plant or read our files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "store/result.h"

namespace kv {

// What the folder is resolved from; data_dir_environment() reads it from the
// process (environment and password database).
struct DataDirEnvironment {
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;  // $HOME, else the account's home folder
  std::filesystem::path temp_dir;   // where the private fallback folder goes
  unsigned uid = 0;
};

DataDirEnvironment data_dir_environment();

// The data folder's path. The regular folder is not created here (the store
// creates it when it opens); the fallback folder is created and checked.
Result<std::filesystem::path> resolve_data_dir(const DataDirEnvironment& env);
Result<std::filesystem::path> resolve_data_dir();

// Creates `dir` (mode 0700) when missing, or checks that the existing entry
// is a real folder (not a symbolic link) owned by `uid`, and sets it to 0700.
Status ensure_private_dir(const std::filesystem::path& dir, unsigned uid);

}  // namespace kv
