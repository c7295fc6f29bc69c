// Small text helpers for addresses and paths handed to pages and the shell.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kv {

// Begins with "http://" or "https://" (case-sensitive).
bool is_http_url(std::string_view url);

// The path as UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
std::string path_display_text(const std::filesystem::path& path);

}  // namespace kv
