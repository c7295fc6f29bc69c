/*
 * Guards JSON parsing against deep nesting by scanning brackets before the parser sees the text.
 * Both depth checks walk the text through for_each_bracket. parse_bounded_json refuses too-deep
 * text outright. parse_dropping_too_deep_members instead rewrites it, putting a marker string in
 * place of each offending member's value, parses the rewrite with the same depth check, then
 * erases the marked members.
 */
#include "store/bounded_json.h"

#include <cstddef>
#include <vector>

namespace kv {

namespace {

// Walks the text's structural brackets (outside strings), calling
// on_bracket(position, opens) for each; stops early when it returns false.
template <class F>
void for_each_bracket(std::string_view text, std::size_t from, F&& on_bracket) {
  bool in_string = false;
  bool escaped = false;
  // A backslash inside a string skips the next character, so an escaped quote does not end the
  // string.
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (!on_bracket(i, true)) return;
    } else if (c == ']' || c == '}') {
      if (!on_bracket(i, false)) return;
    }
  }
}

}  // namespace

bool json_within_depth(std::string_view text, int max_depth) {
  int depth = 0;
  bool within = true;
  for_each_bracket(text, 0, [&](std::size_t, bool opens) {
    if (!opens) {
      --depth;
      return true;
    }
    // Depth counts the open containers. With max_depth 1, "[[1]]" stops at the second '[' (depth
    // 2) and gives false.
    within = ++depth <= max_depth;
    return within;
  });
  return within;
}

nlohmann::json parse_bounded_json(std::string_view text) {
  if (!json_within_depth(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

namespace {

// Written in place of a dropped member, then erased once parsed.
constexpr std::string_view kDroppedMarkerText = "\"\\u0000kv:too-deep\"";
const std::string kDroppedMarker("\0kv:too-deep", 12);

// Erases marker-valued members only in objects at levels 1 to levels_left, the levels where
// records sit.
void erase_dropped_members(nlohmann::json& value, int levels_left) {
  if (levels_left <= 0) return;
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end();) {
      if (it->is_string() && it->get_ref<const std::string&>() == kDroppedMarker) {
        it = value.erase(it);
      } else {
        erase_dropped_members(*it, levels_left - 1);
        ++it;
      }
    }
  } else if (value.is_array()) {
    for (auto& element : value) erase_dropped_members(element, levels_left - 1);
  }
}

}  // namespace

nlohmann::json parse_dropping_too_deep_members(std::string_view text, int record_levels, int max_depth) {
  if (json_within_depth(text, max_depth)) return parse_bounded_json(text);
  const nlohmann::json malformed(nlohmann::json::value_t::discarded);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;                       // text[0, copied) is in `out` already
  std::vector<std::pair<char, std::size_t>> open;  // the open containers: bracket and position
  std::size_t target = 0;                        // level of the member being dropped, 0 for none
  bool failed = false;
  for_each_bracket(text, 0, [&](std::size_t i, bool opens) {
    if (opens) {
      open.emplace_back(text[i], i);
      // The first bracket past max_depth searches levels record_levels down to 1 for an object;
      // target is the level just inside it, the member value to drop. If no object is found, the
      // whole text fails. Example with record_levels 3 and max_depth 4: in {"t":[{"a":[[[1]]]}]}
      // the fifth bracket finds the record at level 3, so target is 4. The text [[[1]]] becomes
      // the marker, and "a" is erased later.
      if (open.size() > static_cast<std::size_t>(max_depth) && target == 0) {
        for (std::size_t level = static_cast<std::size_t>(record_levels); level >= 1 && target == 0; --level)
          if (open[level - 1].first == '{') target = level + 1;
        failed = target == 0;
      }
      return !failed;
    }
    // A close with nothing open, such as a stray ']', makes the text malformed.
    if (open.empty()) {
      failed = true;
      return false;
    }
    // On closing the target container, the text from the last copy up to its opening bracket is
    // kept, and the whole container is written as the marker.
    if (open.size() == target) {
      out.append(text.substr(copied, open.back().second - copied));
      out.append(kDroppedMarkerText);
      copied = i + 1;
      target = 0;
    }
    open.pop_back();
    return true;
  });
  if (failed || !open.empty()) return malformed;
  out.append(text.substr(copied));
  auto parsed = parse_bounded_json(out);
  if (!parsed.is_discarded()) erase_dropped_members(parsed, record_levels);
  return parsed;
}

}  // namespace kv
