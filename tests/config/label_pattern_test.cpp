/*
 * Tests a label glob matcher. Each parameterised case compiles a pattern, requires the compile to
 * succeed, and checks that matches() judges the whole label. The cases cover case sensitivity,
 * '*', '?', sets, negated sets and escapes. A separate test checks which malformed patterns
 * compile() refuses.
 */
#include "config/label_pattern.h"

#include <gtest/gtest.h>

namespace kv::config {
namespace {

// One case holds a glob, a label and whether the whole label must match it.
struct GlobCase {
  const char* pattern;
  const char* label;
  bool matches;
};

class LabelPatternMatch : public ::testing::TestWithParam<GlobCase> {};

TEST_P(LabelPatternMatch, CoversTheWholeLabel) {
  const GlobCase& c = GetParam();
  auto p = LabelPattern::compile(c.pattern);
  ASSERT_TRUE(p) << c.pattern;
  EXPECT_EQ(p->matches(c.label), c.matches) << c.pattern << " vs " << c.label;
  // source() must return the exact pattern text given to compile(), because other tests compare
  // grant patterns by their source.
  EXPECT_EQ(p->source(), c.pattern);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LabelPatternMatch,
    ::testing::Values(
        GlobCase{"main", "main", true},
        GlobCase{"main", "Main", false},          // case-sensitive
        GlobCase{"main", "main2", false},         // whole label
        GlobCase{"main", "xmain", false},
        GlobCase{"main", "", false},
        GlobCase{"whatsapp-*", "whatsapp-loja", true},
        GlobCase{"whatsapp-*", "whatsapp-", true},  // "*" matches the empty run
        GlobCase{"whatsapp-*", "WhatsApp-loja", false},
        GlobCase{"whatsapp-*", "whatsapp", false},
        GlobCase{"whatsapp-*", "xwhatsapp-loja", false},
        GlobCase{"whatsapp-*", "whatsapp-a-b-c", true},
        GlobCase{"*", "", true},
        GlobCase{"a*b*c", "aXXbYYc", true},
        GlobCase{"a*b*c", "aXXbYY", false},
        GlobCase{"a*a", "aaa", true},             // back-tracking
        GlobCase{"w?n", "win", true},
        GlobCase{"w?n", "wn", false},
        GlobCase{"loja-[0-9]", "loja-7", true},
        GlobCase{"loja-[0-9]", "loja-x", false},
        GlobCase{"loja-[!0-9]", "loja-x", true},
        GlobCase{"a\\*", "a*", true},             // escaped star is literal
        GlobCase{"a\\*", "ab", false}));

// An unclosed set and a lone trailing backslash must give an empty result, while "[]]" must
// compile.
TEST(LabelPattern, RefusesMalformedPatterns) {
  EXPECT_FALSE(LabelPattern::compile("loja-[0-9"));
  EXPECT_FALSE(LabelPattern::compile("trailing\\"));
  EXPECT_TRUE(LabelPattern::compile("[]]"));  // a leading "]" is part of the set
}

}  // namespace
}  // namespace kv::config
