// The package identity: name, semantic version, authors, description and
// source package name of the program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::config {

// MAJOR.MINOR.PATCH[-PRE][+BUILD], numbers without leading zeros.
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // empty: none
  std::string build;        // empty: none

  static std::optional<SemanticVersion> parse(std::string_view text);
  std::string to_string() const;
  bool operator==(const SemanticVersion&) const = default;
};

struct PackageIdentity {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The identity of this build; its version is the configuration's version.
PackageIdentity built_in_package_identity();

}  // namespace kv::config
