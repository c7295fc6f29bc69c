/*
 * Serves the front end's files for requests that match no API route, and finds the folder they
 * come from. resolve_program_ui_dir tries each of program_resource_dirs through resolve_ui_dir.
 * serve_static_ui builds a relative file name from the request path's safe segments and falls back
 * to index.html when that name is not a regular file inside the folder. It then sets the media
 * type and the caching policy of the file it sends.
 */
#include "shell/server/static_ui.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "shell/server/api_error.h"

#ifndef KIVROTAN_SOURCE_DIR
// Used when the build names no source tree, so the last fallback is "desktop-dist" under the
// working directory.
#define KIVROTAN_SOURCE_DIR "."
#endif

namespace kv {

namespace fs = std::filesystem;

namespace {

// True only when file lies strictly below root once both are made canonical (links resolved):
// root's components must all open file's path with at least one left over, so root itself gives
// false, as does a path that cannot be resolved.
bool is_inside(const fs::path& root, const fs::path& file) {
  std::error_code ec;
  fs::path croot = fs::canonical(root, ec);
  if (ec) return false;
  fs::path cfile = fs::canonical(file, ec);
  if (ec) return false;
  auto r = croot.begin(), f = cfile.begin();
  for (; r != croot.end(); ++r, ++f)
    if (f == cfile.end() || *r != *f) return false;
  return f != cfile.end();
}

bool is_regular_inside(const fs::path& root, const fs::path& file) {
  std::error_code ec;
  return fs::is_regular_file(file, ec) && is_inside(root, file);
}

// Reads the whole file as bytes; nothing when it cannot be opened or a read fails.
std::optional<std::string> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

}  // namespace

// Example: a resource folder /opt/k holding ui/index.html gives /opt/k/ui, which is tried before
// /opt/k/desktop-dist; a filesystem error counts as absent.
fs::path resolve_ui_dir(const std::optional<fs::path>& resource_dir, const fs::path& fallback) {
  if (resource_dir) {
    std::error_code ec;
    for (const char* sub : {"ui", "desktop-dist"}) {
      if (fs::exists(*resource_dir / sub / "index.html", ec)) return *resource_dir / sub;
    }
  }
  return fallback;
}

std::vector<fs::path> program_resource_dirs() {
  std::vector<fs::path> out;
  std::error_code ec;
  // Without the /proc/self/exe link the list is empty. For /usr/bin/kivrotan it gives
  // /usr/share/kivrotan, then /usr/bin.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return out;
  fs::path bin = exe.parent_path();
  out.push_back((bin.parent_path() / "share" / "kivrotan").lexically_normal());
  out.push_back(bin);
  return out;
}

fs::path resolve_program_ui_dir() {
  fs::path fallback = fs::path(KIVROTAN_SOURCE_DIR) / "desktop-dist";
  for (const auto& dir : program_resource_dirs()) {
    // The empty fallback marks a folder holding no front end, so the search moves on to the next
    // one.
    fs::path chosen = resolve_ui_dir(dir, fs::path());
    if (!chosen.empty()) return chosen;
  }
  return fallback;
}

bool is_safe_path_segment(std::string_view segment) {
  if (segment.empty() || segment == "." || segment == "..") return false;
  return segment.find('\\') == std::string_view::npos && segment.find(':') == std::string_view::npos;
}

std::string media_type_for(const fs::path& file) {
  static const std::map<std::string, std::string> types = {
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "application/javascript"},
      {"cjs", "application/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "text/plain"},
      {"txt", "text/plain"},
      {"csv", "text/csv"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},
      {"woff", "application/font-woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "application/font-sfnt"},
      {"eot", "application/vnd.ms-fontobject"},
      {"wasm", "application/wasm"},
      {"webmanifest", "application/manifest+json"},
      {"xml", "text/xml"},
      {"pdf", "application/pdf"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"zip", "application/zip"},
  };
  // extension() keeps the dot, so fewer than two characters means there is no extension; "App.JS"
  // becomes "js" and so text/javascript.
  std::string ext = file.extension().string();
  if (ext.size() < 2) return "application/octet-stream";
  ext.erase(0, 1);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

HttpResponse serve_static_ui(const fs::path& ui_dir, std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // Unknown API paths get the JSON error rather than the page.
  if (path.starts_with("api/")) return api_error(404, kEndpointNotFoundText);

  std::string relative;
  // Unsafe and empty segments are dropped, not refused: "/a/../b" and "/a//b" both become "a/b",
  // so the name never climbs above the folder.
  while (true) {
    auto slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    if (is_safe_path_segment(seg)) {
      if (!relative.empty()) relative += '/';
      relative += seg;
    }
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  if (relative.empty()) relative = "index.html";

  fs::path file = ui_dir / relative;
  // An empty folder path never serves a file.
  const bool named_file_found = !ui_dir.empty() && is_regular_inside(ui_dir, file);
  // A name that is not a regular file inside the folder gets the single-page index instead.
  if (!named_file_found) file = ui_dir / "index.html";

  std::optional<std::string> bytes;
  // The index is checked the same way; when it is missing or unreadable, the answer is the
  // plain-text 404.
  if (!ui_dir.empty() && is_regular_inside(ui_dir, file)) bytes = read_file(file);
  if (!bytes) return HttpResponse::text(404, kUiMissingText);

  HttpResponse r;
  r.status = 200;
  r.content_type = media_type_for(file);
  r.body = std::move(*bytes);
  // Only a fingerprinted asset that exists may be kept for a year. The
  // index standing in for a missing one (say, asked for while the front end
  // is being replaced) keeps the index's own policy, or the browser would
  // go on using the page as that asset long after the file arrives.
  const bool immutable = named_file_found && (relative.starts_with("assets/") || relative.starts_with("fonts/") ||
                                              relative.starts_with("images/"));
  r.headers.emplace_back("Cache-Control", immutable ? "public, max-age=31536000, immutable" : "no-cache");
  return r;
}

}  // namespace kv
