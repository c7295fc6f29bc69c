// Bounded JSON: reading JSON text that comes from outside the program (request
// bodies, remote answers, snapshot members, stored payloads) with one nesting
// limit, so that no value deeper than kMaxJsonDepth ever reaches code that
// walks it recursively (writing a value out recurses once per level).
//
// The depth checks scan the text once, iteratively; brackets inside strings
// do not count.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kv {

inline constexpr int kMaxJsonDepth = 128;

// True when no array or object of the text nests deeper than max_depth. A
// text that is not JSON is left to the parser to refuse.
bool json_within_depth(std::string_view text, int max_depth = kMaxJsonDepth);

// The text parsed as one JSON document; a text that does not parse or nests
// too deep gives a discarded value (never throws).
nlohmann::json parse_bounded_json(std::string_view text);

// A document of records parsed so that a member nested too deep is dropped
// from its record (it then reads as missing and takes its reading rule's
// default) while the other members and records stay. The record of a too-deep
// value is the innermost object at level record_levels or above on its path
// ({"table": [ {record} ]} has its records at level 3). A text that does not
// parse, or whose too-deep value lies in no such object, gives a discarded
// value.
nlohmann::json parse_dropping_too_deep_members(std::string_view text, int record_levels,
                                               int max_depth = kMaxJsonDepth);

}  // namespace kv
