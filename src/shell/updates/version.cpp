/*
 * Reads major.minor.patch numbers from release version texts and compares them numerically.
 */
#include "shell/updates/version.h"

#include <array>
#include <charconv>

namespace kv {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> parse_piece(std::string_view piece) {
  // One leading + is dropped, and then every remaining character must be a digit.
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  for (char c : piece)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // A value above 2^64 - 1, such as 18446744073709551616, gives result_out_of_range and so
  // nullopt.
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  text = trim_blanks(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  // The suffix is cut after the v prefixes are removed, so " v2.6.14-beta " becomes "2.6.14".
  if (auto dash = text.find('-'); dash != std::string_view::npos) text = text.substr(0, dash);

  std::array<std::uint64_t, 3> numbers{};
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    auto dot = text.find('.');
    // The first two pieces must end at a dot, so "2.6" fails at its second piece.
    if (dot == std::string_view::npos && i < numbers.size() - 1) return std::nullopt;
    auto piece = text.substr(0, dot);
    auto value = parse_piece(piece);
    if (!value) return std::nullopt;
    numbers[i] = *value;
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  }
  return Version{numbers[0], numbers[1], numbers[2]};
}

bool is_newer_version(std::string_view candidate, std::string_view baseline) {
  auto c = parse_version(candidate);
  auto b = parse_version(baseline);
  return c && b && *c > *b;
}

}  // namespace kv
