/*
 * Checks the application's built-in configuration. The cases cover product identity and version,
 * window and page settings, updater plugin settings and the shape of its public key, semantic
 * version parsing, and the bundle icon files in the source tree. Three helpers support these
 * checks: base64_decode unpacks the key, read_file loads the icons, and be32 reads their header
 * fields.
 */
#include "config/app_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "build_settings.h"
#include "config/app_context.h"
#include "config/package_identity.h"

namespace kv::config {
namespace {

// Each alphabet character adds 6 bits to buf, and a byte is emitted whenever 8 bits are waiting.
// For example, "TWE=" gives T=19 and W=22, so buf=1238 over 12 bits, which emits 1238>>4=77. Then
// E=4 gives 79236 over 10 bits, which emits (79236>>2)&0xff=97. The result is "Ma". Padding and
// newlines are skipped, and any other unknown character returns an empty string.
std::string base64_decode(std::string_view in) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buf = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=' || c == '\n') continue;
    size_t v = alphabet.find(c);
    if (v == std::string::npos) return {};
    buf = (buf << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buf >> bits) & 0xff));
    }
  }
  return out;
}

// The config version and the package version must both be 2.6.13. The preview identifier is the
// identifier with ".preview" added.
TEST(AppConfig, IdentityAndVersion) {
  const AppConfig& c = app_context().config;
  EXPECT_EQ(c.product_name, "Kivrotan");
  EXPECT_EQ(c.version, "2.6.13");
  EXPECT_EQ(c.identifier, std::string(build::kIdentifier));
  // The service's domain reversed, then "desktop".
  EXPECT_EQ(c.identifier.substr(c.identifier.size() - 8), ".desktop");
  EXPECT_EQ(c.preview_identifier(), c.identifier + ".preview");

  const PackageIdentity& p = app_context().package;
  EXPECT_EQ(p.name, "Kivrotan");
  EXPECT_EQ(p.version, (SemanticVersion{2, 6, 13, "", ""}));
  EXPECT_EQ(p.authors, "Kivrotan");
  EXPECT_EQ(p.description, "Kivrotan Desktop — Gestão, PDV, Delivery e Agenda para estabelecimentos");
  EXPECT_EQ(p.package_name, "kivrotan-desktop");
}

// Window sizes and minimums are fixed, the window starts hidden and undecorated, and the listed
// page protections and URLs are unset.
TEST(AppConfig, WindowAndApplicationSections) {
  const AppConfig& c = app_context().config;
  EXPECT_EQ(c.main_window.label, "main");
  EXPECT_EQ(c.main_window.title, "Kivrotan");
  EXPECT_EQ(c.main_window.width, 1100);
  EXPECT_EQ(c.main_window.height, 680);
  EXPECT_EQ(c.main_window.min_width, 840);
  EXPECT_EQ(c.main_window.min_height, 520);
  EXPECT_FALSE(c.main_window.decorations);
  EXPECT_FALSE(c.main_window.visible_at_creation);
  EXPECT_FALSE(c.content_security_policy);
  EXPECT_FALSE(c.freeze_prototype);
  EXPECT_FALSE(c.asset_protocol);
  EXPECT_TRUE(c.global_page_object);
  EXPECT_FALSE(c.config_tray_icon);
  EXPECT_FALSE(c.dev_url);
  EXPECT_FALSE(c.frontend_dist);
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                      "icons/128x128@2x.png", "icons/icon.ico"}));
}

// ordered_json keeps insertion order, so the key order endpoints, pubkey, windows is checked as
// the plugin reads it.
TEST(AppConfig, UpdaterSettingsAsThePluginReadsThem) {
  const AppConfig& c = app_context().config;
  nlohmann::ordered_json plugins = c.plugin_settings();
  ASSERT_EQ(plugins.size(), 1u);
  const auto& u = plugins.at("updater");
  ASSERT_EQ(u.size(), 3u);
  auto it = u.begin();
  EXPECT_EQ(it.key(), "endpoints");
  EXPECT_EQ((++it).key(), "pubkey");
  EXPECT_EQ((++it).key(), "windows");
  ASSERT_EQ(u["endpoints"].size(), 1u);
  EXPECT_EQ(u["endpoints"][0],
            std::string(build::kUpdateOrigin) + "/api/desktop/update?current={{current_version}}");
  EXPECT_EQ(u["pubkey"].get<std::string>().size(), 152u);
  EXPECT_EQ(u["windows"], nlohmann::ordered_json({{"installMode", "passive"}}));

  // The placeholder is replaced with a percent-encoded version: a space becomes %20 and "&"
  // becomes %26.
  EXPECT_EQ(fill_update_endpoint(c.updater.endpoints[0], c.version),
            std::string(build::kUpdateOrigin) + "/api/desktop/update?current=2.6.13");
  EXPECT_EQ(fill_update_endpoint("x?current={{current_version}}", "1.0.0-beta 1&x"),
            "x?current=1.0.0-beta%201%26x");
}

// The pubkey is base64 of a whole key file: a comment line, then a second base64 line that holds
// the key itself.
TEST(AppConfig, PublicKeyIsAWholeMinisignKeyFile) {
  std::string file = base64_decode(app_context().config.updater.pubkey);
  size_t nl = file.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(file.rfind("untrusted comment: ", 0), 0u);
  std::string key_line = file.substr(nl + 1);
  if (!key_line.empty() && key_line.back() == '\n') key_line.pop_back();
  std::string key = base64_decode(key_line);
  ASSERT_EQ(key.size(), 42u);  // "Ed", 8-byte key id, 32-byte Ed25519 key
  EXPECT_EQ(key.substr(0, 2), "Ed");
}

// A version needs exactly three numeric parts with no leading zeros and no prefix. Any "-" or "+"
// section must be non-empty and have no empty dot-separated part.
TEST(SemanticVersion, ParsesAndRefuses) {
  auto v = SemanticVersion::parse("1.20.3-rc.1+build.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 20u);
  EXPECT_EQ(v->patch, 3u);
  EXPECT_EQ(v->pre_release, "rc.1");
  EXPECT_EQ(v->build, "build.5");
  EXPECT_EQ(v->to_string(), "1.20.3-rc.1+build.5");
  for (const char* bad : {"", "2.6", "2.6.13.1", "02.6.13", "2.6.x", "2.6.13-", "2.6.13+",
                          "2.6.13-a..b", "v2.6.13", "-1.2.3"}) {
    EXPECT_FALSE(SemanticVersion::parse(bad)) << bad;
  }
}

// The bundle icons are files of the source tree.
std::string read_file(const std::string& path) {
  // A missing file gives an empty string, which the size assertions below then reject.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads four bytes as a big-endian unsigned value. The caller must make sure at+3 is inside s.
unsigned be32(const std::string& s, size_t at) {
  return (static_cast<unsigned char>(s[at]) << 24) | (static_cast<unsigned char>(s[at + 1]) << 16) |
         (static_cast<unsigned char>(s[at + 2]) << 8) | static_cast<unsigned char>(s[at + 3]);
}

// Each PNG must start with the PNG signature, then an IHDR chunk whose width and height sit at
// bytes 16 and 20. A size above 33 bytes covers the whole IHDR chunk. The @2x file is 256 pixels.
TEST(BundleIcons, ArePngsOfTheirSizesAndAnIco) {
  const std::pair<const char*, unsigned> pngs[] = {
      {"icons/32x32.png", 32}, {"icons/128x128.png", 128}, {"icons/128x128@2x.png", 256}};
  for (const auto& [path, size] : pngs) {
    std::string data = read_file(std::string(KIVROTAN_SOURCE_DIR) + "/" + path);
    ASSERT_GT(data.size(), 33u) << path;
    EXPECT_EQ(data.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << path;
    EXPECT_EQ(data.substr(12, 4), "IHDR") << path;
    EXPECT_EQ(be32(data, 16), size) << path;
    EXPECT_EQ(be32(data, 20), size) << path;
  }
  std::string ico = read_file(std::string(KIVROTAN_SOURCE_DIR) + "/icons/icon.ico");
  ASSERT_GT(ico.size(), 6u);
  // An ICO header is two zero bytes followed by type 1. The image count starts at byte 4.
  EXPECT_EQ(ico.substr(0, 4), std::string("\0\0\1\0", 4));
  EXPECT_EQ(static_cast<unsigned char>(ico[4]), 6u);  // 16, 24, 32, 48, 64, 256
}

}  // namespace
}  // namespace kv::config
