/*
 * Parses and prints semantic version strings, and builds this program's package identity from the
 * build's version setting. SemanticVersion::parse splits off "+build" first, then "-pre", then
 * reads three dot-separated numbers; to_string writes the parts back in the same order.
 * built_in_package_identity needs that setting to parse and stops the process otherwise.
 */
#include "config/package_identity.h"

#include <cctype>
#include <cstdlib>

#include "build_settings.h"

namespace kv::config {
namespace {

// Takes 1 to 19 digits, and a leading zero only when the text is exactly "0". The largest 19-digit
// value, 9999999999999999999, is below 2^64, so `out` cannot overflow.
bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || text.size() > 19) return false;
  if (text.size() > 1 && text[0] == '0') return false;
  out = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    out = out * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  SemanticVersion v;
  // "+" is split off before "-" so that a hyphen inside the build part stays there. For
  // "1.2.3+a-b", build becomes "a-b" and the remaining text "1.2.3" has no "-".
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre_release)) return std::nullopt;
    text = text.substr(0, dash);
  }
  size_t d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  size_t d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  if (!parse_number(text.substr(0, d1), v.major) ||
      !parse_number(text.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(text.substr(d2 + 1), v.patch))
    return std::nullopt;
  return v;
}

std::string SemanticVersion::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) s += "-" + pre_release;
  if (!build.empty()) s += "+" + build;
  return s;
}

PackageIdentity built_in_package_identity() {
  auto version = SemanticVersion::parse(build::kVersion);
  if (!version) {
    // The version is a fixed build setting; a build with an unparsable one
    // cannot start.
    std::abort();
  }
  return PackageIdentity{
      "Kivrotan",
      *version,
      "Kivrotan",
      "Kivrotan Desktop — Gestão, PDV, Delivery e Agenda para estabelecimentos",
      "kivrotan-desktop",
  };
}

}  // namespace kv::config
