// The static front-end fallback: every request that matches no API route is
// answered from the local front-end folder (a single-page application).
//
// Unknown paths under "/api/" get the JSON 404; every other path gets the file
// it names inside the folder, or the folder's "index.html". Path segments that
// could climb out of the folder are dropped, and the file finally served is
// checked (after resolving links) to lie inside the folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/server/http_types.h"

namespace kv {

inline constexpr const char* kUiMissingText =
    "Interface Kivrotan Desktop não encontrada. Execute npm run desktop:ui.";
inline constexpr const char* kEndpointNotFoundText = "Endpoint não encontrado.";

// The front-end folder: "ui" then "desktop-dist" inside the resource folder
// when it holds an "index.html", else `fallback` (whether or not it exists).
std::filesystem::path resolve_ui_dir(const std::optional<std::filesystem::path>& resource_dir,
                                     const std::filesystem::path& fallback);

// The program's resource folders on this system, most specific first: the
// installed layout beside the program (<prefix>/share/kivrotan) and the
// program's own folder (the build tree).
std::vector<std::filesystem::path> program_resource_dirs();

// The front-end folder for this program: the first resource folder holding a
// front end, else the source tree's "desktop-dist".
std::filesystem::path resolve_program_ui_dir();

// False for "", ".", "..", and segments holding "\" or ":".
bool is_safe_path_segment(std::string_view segment);

// Media type by the file's extension (case-insensitive), without charset.
std::string media_type_for(const std::filesystem::path& file);

// The fallback answer for `path` (the request target without its query).
HttpResponse serve_static_ui(const std::filesystem::path& ui_dir, std::string_view path);

}  // namespace kv
