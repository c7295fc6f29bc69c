/*
 * Tests serving a built front end from a folder. Real files come back with a media type chosen by
 * extension and a cache policy, and any other non-API path falls back to the folder's index.html.
 * Each fixture builds a fresh temporary tree: a ui folder, plus a secret file beside it and a
 * symbolic link inside ui pointing to that file. Path cases can therefore show that nothing
 * outside ui is read. API paths get a JSON 404 and a missing front end a plain-text 404; helper
 * cases cover segment checks, media types and choosing the ui folder.
 */
#include "shell/server/static_ui.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace kv {
namespace {

namespace fs = std::filesystem;

fs::path unique_temp_dir(const char* tag) {
  std::random_device rd;
  // Two random_device values in the name keep repeated or parallel runs from sharing a folder.
  fs::path dir = fs::temp_directory_path() / (std::string("kv-") + tag + "-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(dir);
  return dir;
}

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  // Binary mode keeps the text byte for byte; the temporary stream flushes and closes at the end
  // of the statement.
  std::ofstream(file, std::ios::binary) << text;
}

class StaticUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = unique_temp_dir("ui");
    ui = root / "ui";
    write(ui / "index.html", "<html>index</html>");
    write(ui / "assets" / "app-1a2b.js", "console.log(1)");
    write(ui / "assets" / "x.css", "body{}");
    // An upper-case extension, to check that the media type and cache policy ignore case.
    write(ui / "fonts" / "f.WOFF2", "font");
    write(ui / "logo.svg", "<svg/>");
    write(ui / "data.bin", "bin");
    // Sits beside ui, not in it, so any case that returns its text has read outside the folder.
    write(root / "secret.txt", "secret");
    fs::create_directories(ui / "folder");
    // leak.txt lives inside ui, but its target is outside; it must not be served.
    fs::create_symlink(root / "secret.txt", ui / "leak.txt");
  }
  // remove_all deletes the links themselves, not the files they point to.
  void TearDown() override { fs::remove_all(root); }
  fs::path root, ui;
};

TEST_F(StaticUiTest, ServesFilesWithTypeAndCachePolicy) {
  struct Case {
    const char* path;
    const char* body;
    const char* type;
    bool immutable;
  };
  // Files under assets and fonts get a one-year immutable policy. Top-level files such as logo.svg
  // and the index get no-cache. A folder, a missing file, /api without a trailing slash, or a path
  // with .., a drive letter, a backslash or an escaped dot is answered with the index and 200.
  const Case cases[] = {
      {"/", "<html>index</html>", "text/html", false},
      {"/index.html", "<html>index</html>", "text/html", false},
      {"//index.html", "<html>index</html>", "text/html", false},
      {"/painel/pdv", "<html>index</html>", "text/html", false},
      {"/api", "<html>index</html>", "text/html", false},
      {"/assets/app-1a2b.js", "console.log(1)", "text/javascript", true},
      {"/assets/missing.js", "<html>index</html>", "text/html", false},
      {"/fonts/f.WOFF2", "font", "font/woff2", true},
      {"/images/none.png", "<html>index</html>", "text/html", false},
      {"/logo.svg", "<svg/>", "image/svg+xml", false},
      {"/data.bin", "bin", "application/octet-stream", false},
      {"/folder", "<html>index</html>", "text/html", false},
      // Segments that could leave the folder are dropped.
      {"/assets/../secret.txt", "<html>index</html>", "text/html", false},
      {"/../secret.txt", "<html>index</html>", "text/html", false},
      {"/../../../../etc/passwd", "<html>index</html>", "text/html", false},
      {"/./assets//x.css", "body{}", "text/css", true},
      {"/C:/secret.txt", "<html>index</html>", "text/html", false},
      {"/..\\secret.txt", "<html>index</html>", "text/html", false},
      {"/assets\\..\\..\\secret.txt", "<html>index</html>", "text/html", false},
      // A link inside the folder that points outside is never followed.
      {"/leak.txt", "<html>index</html>", "text/html", false},
      {"/%2e%2e/secret.txt", "<html>index</html>", "text/html", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = serve_static_ui(ui, c.path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.content_type, c.type);
    // Both branches check the exact Cache-Control value.
    EXPECT_EQ(r.header("Cache-Control"), c.immutable ? "public, max-age=31536000, immutable" : "no-cache");
  }
}

// While the front end is being replaced, the page can ask for an asset that
// is not there yet: the index answered in its place must not be kept for a
// year as that asset, and the asset itself is cacheable once it arrives.
TEST_F(StaticUiTest, IndexStandingInForAMissingAssetIsNeverCachedForAYear) {
  // An existing but empty folder under images also gets the index, like a missing file.
  fs::create_directories(ui / "images" / "icons");
  for (const char* path : {"/assets/app-9f9f.js", "/fonts/new.woff2", "/images/new.png", "/images/icons"}) {
    SCOPED_TRACE(path);
    auto r = serve_static_ui(ui, path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "<html>index</html>");
    EXPECT_EQ(r.header("Cache-Control"), "no-cache");
  }
  // Once the file exists, the same path serves it with the immutable policy; the earlier fallback
  // answer leaves nothing behind that changes this.
  write(ui / "assets" / "app-9f9f.js", "console.log(2)");
  auto arrived = serve_static_ui(ui, "/assets/app-9f9f.js");
  EXPECT_EQ(arrived.body, "console.log(2)");
  EXPECT_EQ(arrived.header("Cache-Control"), "public, max-age=31536000, immutable");
}

TEST_F(StaticUiTest, UnknownApiPathsGetTheJson404) {
  // All three count as API paths, including /api/ with nothing after it and a doubled leading
  // slash, while bare /api was answered with the index above.
  for (const char* path : {"/api/nothing", "/api/", "//api/orders/x"}) {
    SCOPED_TRACE(path);
    auto r = serve_static_ui(ui, path);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.content_type, "application/json");
    EXPECT_EQ(r.body, R"({"error":"Endpoint não encontrado."})");
  }
}

TEST_F(StaticUiTest, MissingFrontEndAnswersThePlainText) {
  // A folder that does not exist and an empty path both give the plain-text 404.
  for (const fs::path& dir : {root / "absent", fs::path()}) {
    auto r = serve_static_ui(dir, "/painel");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(r.body, "Interface Kivrotan Desktop não encontrada. Execute npm run desktop:ui.");
  }
  // Without index.html only the fallback fails: the root gets 404, but a real file is still
  // served.
  fs::remove(ui / "index.html");
  EXPECT_EQ(serve_static_ui(ui, "/").status, 404);
  EXPECT_EQ(serve_static_ui(ui, "/assets/x.css").status, 200);
}

// The fallback is returned when no resource folder is given or neither candidate has an
// index.html. desktop-dist is chosen once it has one, and ui takes precedence only after it also
// holds index.html.
TEST_F(StaticUiTest, ResolveUiDirPrefersUiThenDesktopDist) {
  fs::path res = root / "res";
  EXPECT_EQ(resolve_ui_dir(res, "/fallback"), fs::path("/fallback"));
  EXPECT_EQ(resolve_ui_dir(std::nullopt, "/fallback"), fs::path("/fallback"));
  write(res / "desktop-dist" / "index.html", "d");
  EXPECT_EQ(resolve_ui_dir(res, "/fallback"), res / "desktop-dist");
  fs::create_directories(res / "ui");  // no index.html yet: not chosen
  EXPECT_EQ(resolve_ui_dir(res, "/fallback"), res / "desktop-dist");
  write(res / "ui" / "index.html", "u");
  EXPECT_EQ(resolve_ui_dir(res, "/fallback"), res / "ui");
}

TEST(PathSegmentTest, RefusesSegmentsThatCouldLeaveTheFolder) {
  struct Case {
    const char* segment;
    bool safe;
  };
  // Empty, dot and dot-dot segments, backslashes and any colon are refused; other names starting
  // with dots, like ... and .hidden, pass.
  const Case cases[] = {{"", false},        {".", false},       {"..", false},    {"a\\b", false}, {"C:", false},
                        {"x:y", false},     {"...", true},      {"index.html", true}, {".hidden", true},
                        {"app-1a2b.js", true}};
  for (const auto& c : cases) EXPECT_EQ(is_safe_path_segment(c.segment), c.safe) << c.segment;
}

TEST(MediaTypeTest, FollowsTheExtensionCaseInsensitively) {
  struct Case {
    const char* file;
    const char* type;
  };
  // The extension lookup ignores case (HTM, JPG); no extension or an unknown one gives
  // application/octet-stream.
  const Case cases[] = {{"a.html", "text/html"},        {"a.HTM", "text/html"},
                        {"a.js", "text/javascript"},    {"a.mjs", "application/javascript"},
                        {"a.css", "text/css"},          {"a.json", "application/json"},
                        {"a.map", "text/plain"},        {"a.txt", "text/plain"},
                        {"a.png", "image/png"},         {"a.JPG", "image/jpeg"},
                        {"a.jpeg", "image/jpeg"},       {"a.gif", "image/gif"},
                        {"a.webp", "image/webp"},       {"a.avif", "image/avif"},
                        {"a.ico", "image/x-icon"},      {"a.woff", "application/font-woff"},
                        {"a.woff2", "font/woff2"},      {"a.ttf", "font/ttf"},
                        {"a.otf", "application/font-sfnt"}, {"a.wasm", "application/wasm"},
                        {"a.webmanifest", "application/manifest+json"}, {"a.xml", "text/xml"},
                        {"a.pdf", "application/pdf"},   {"a.mp3", "audio/mpeg"},
                        {"a.mp4", "video/mp4"},         {"a.svg", "image/svg+xml"},
                        {"README", "application/octet-stream"}, {"a.unknownext", "application/octet-stream"}};
  for (const auto& c : cases) EXPECT_EQ(media_type_for(c.file), c.type) << c.file;
}

}  // namespace
}  // namespace kv
