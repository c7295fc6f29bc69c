// Release versions as the updater compares them: three unsigned numbers
// (major, minor, patch) read leniently from a version text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kv {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;

  auto operator<=>(const Version&) const = default;
};

// Reads "v2.6.14", " 2.6.14-beta ", "2.6.14.1" as (2, 6, 14). Leading blanks
// and every leading lower-case "v" are dropped, everything from the first "-"
// on is ignored, pieces after the third are ignored. Each of the first three
// pieces must be decimal digits (one leading "+" allowed) fitting 64 bits;
// anything else, or fewer than three pieces, gives nullopt.
std::optional<Version> parse_version(std::string_view text);

// True exactly when both texts parse and the candidate is greater than the
// baseline; an equal version is not newer.
bool is_newer_version(std::string_view candidate, std::string_view baseline);

}  // namespace kv
