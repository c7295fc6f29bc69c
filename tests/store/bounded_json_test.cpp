/*
 * Tests depth-limited JSON reading. json_within_depth scans text, counting nested arrays and
 * objects outside strings. parse_bounded_json returns a discarded value for text that is too deep
 * or malformed. parse_dropping_too_deep_members removes overly deep member values from their
 * records and keeps the rest of the document.
 */
#include "store/bounded_json.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

// nested(2) is "[[1]]".
std::string nested(int levels, const std::string& inner = "1") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

TEST(BoundedJson, DepthLimitCountsContainersOutsideStrings) {
  struct Case {
    std::string text;
    bool within;
  };
  // The limit is 128 levels, and an object counts as one: nested(128) passes, 129 fails, and {"a":
  // nested(127)} reaches exactly 128. An escaped quote does not end a string, so the braces after
  // it stay inside it. Text that is not JSON passes here and fails later in the parser.
  const Case cases[] = {
      {nested(128), true},
      {nested(129), false},
      {nested(60000), false},
      {"{\"a\":" + nested(127) + "}", true},
      {"{\"a\":" + nested(128) + "}", false},
      {"\"" + std::string(500, '[') + "\"", true},          // brackets inside a string
      {"[\"\\\"" + std::string(500, '{') + "\"]", true},   // after an escaped quote
      {"not json", true},                                   // left to the parser
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(json_within_depth(c.text), c.within);
  }
}

TEST(BoundedJson, ParsingRefusesTooDeepAndMalformedText) {
  // 128 opening brackets, the 1 and 128 closing brackets make 257 characters.
  EXPECT_EQ(parse_bounded_json(nested(128)).dump().size(), 257u);
  EXPECT_TRUE(parse_bounded_json(nested(129)).is_discarded());
  EXPECT_TRUE(parse_bounded_json(nested(60000)).is_discarded());
  EXPECT_TRUE(parse_bounded_json("{").is_discarded());
  EXPECT_EQ(parse_bounded_json("{\"a\":[1]}")["a"][0], 1);
}

TEST(BoundedJson, TooDeepMembersAreDroppedFromTheirRecord) {
  // The innermost value is the string "x]", so a bracket inside a string sits at the deepest
  // point.
  const std::string deep = nested(60000, "\"x]\"");
  const std::string text = "{\"bookings\":[{\"id\":\"b1\",\"students\":" + deep +
                           ",\"notes\":\"[[\"},{\"id\":\"b2\",\"students\":[\"Ana\"]}],"
                           "\"orders\":[{\"id\":\"o1\",\"payments\":[{\"id\":\"p1\",\"itemsPaid\":" + deep +
                           "}]}],\"arena\":{\"id\":\"A1\",\"extra\":" + deep + "}}";
  auto parsed = parse_dropping_too_deep_members(text, 5);
  ASSERT_TRUE(parsed.is_object());
  // Each too-deep member is removed on its own. Its siblings, the "[[" string in notes and the
  // next record stay as they were.
  EXPECT_FALSE(parsed["bookings"][0].contains("students"));
  EXPECT_EQ(parsed["bookings"][0]["notes"], "[[");
  EXPECT_EQ(parsed["bookings"][1]["students"][0], "Ana");
  EXPECT_EQ(parsed["orders"][0]["payments"][0]["id"], "p1");
  EXPECT_FALSE(parsed["orders"][0]["payments"][0].contains("itemsPaid"));
  EXPECT_EQ(parsed["arena"], (nlohmann::json{{"id", "A1"}}));

  // Within the limit: parsed as it is; malformed, unbalanced, or too deep
  // outside any record: discarded.
  EXPECT_EQ(parse_dropping_too_deep_members("{\"a\":[[1]]}", 1)["a"][0][0], 1);
  // Unbalanced text, a document too deep at its top level outside any record, and a trailing comma
  // are each refused whole.
  EXPECT_TRUE(parse_dropping_too_deep_members("{\"a\":[" + nested(200) + "}", 5).is_discarded());
  EXPECT_TRUE(parse_dropping_too_deep_members(nested(200), 5).is_discarded());
  EXPECT_TRUE(parse_dropping_too_deep_members("{\"a\":" + nested(200) + ",}", 5).is_discarded());
}

}  // namespace
}  // namespace kv
