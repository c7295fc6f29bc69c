/*
 * Table-driven tests for parse_version, which reads a major.minor.patch triple from text, and
 * is_newer_version, which compares two such texts. The PrintTo overloads are found by
 * argument-dependent lookup and make gtest show each parameter by its text in failure output.
 */
#include <ostream>

#include <gtest/gtest.h>

#include "shell/updates/version.h"

namespace kv {
namespace {

// An empty expected value means the text must be rejected.
struct ParseCase {
  const char* text;
  std::optional<Version> expected;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParseVersionTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseVersionTest, ReadsThreeNumbersOrNothing) {
  const auto& c = GetParam();
  EXPECT_EQ(parse_version(c.text), c.expected) << "text: '" << c.text << "'";
}

// Leading white space and any number of lowercase v prefixes are skipped, and anything after the
// patch that starts with '-' or '.' is ignored. Uppercase V, a "+build" suffix, a missing part, an
// inner space and a doubled '+' are rejected. Each part must fit in 64 bits: 18446744073709551615
// reads, one more does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseVersionTest,
    ::testing::Values(ParseCase{"2.6.13", Version{2, 6, 13}}, ParseCase{"v2.6.14", Version{2, 6, 14}},
                      ParseCase{"vv2.6.14", Version{2, 6, 14}}, ParseCase{"  2.6.14\n", Version{2, 6, 14}},
                      ParseCase{"2.6.13-beta", Version{2, 6, 13}}, ParseCase{"2.6.13-beta.2", Version{2, 6, 13}},
                      ParseCase{"2.6.13.1", Version{2, 6, 13}}, ParseCase{"+2.+6.+13", Version{2, 6, 13}},
                      ParseCase{"0.0.0", Version{0, 0, 0}},
                      ParseCase{"18446744073709551615.0.1", Version{18446744073709551615ull, 0, 1}},
                      ParseCase{"18446744073709551616.0.1", std::nullopt}, ParseCase{"2.7", std::nullopt},
                      ParseCase{"2", std::nullopt}, ParseCase{"", std::nullopt}, ParseCase{"v", std::nullopt},
                      ParseCase{"V2.6.13", std::nullopt}, ParseCase{"2.6.3+build", std::nullopt},
                      ParseCase{"2..13", std::nullopt}, ParseCase{"2.6.", std::nullopt},
                      ParseCase{"2.-6.13", std::nullopt}, ParseCase{"2.6.++13", std::nullopt},
                      ParseCase{"2.6.1 3", std::nullopt}, ParseCase{" v2.6.13", Version{2, 6, 13}},
                      ParseCase{"-2.6.13", std::nullopt}));

struct NewerCase {
  const char* candidate;
  const char* baseline;
  bool newer;
};

void PrintTo(const NewerCase& c, std::ostream* os) { *os << c.candidate << " vs " << c.baseline; }

class IsNewerVersionTest : public ::testing::TestWithParam<NewerCase> {};

TEST_P(IsNewerVersionTest, ComparesMajorMinorPatch) {
  const auto& c = GetParam();
  EXPECT_EQ(is_newer_version(c.candidate, c.baseline), c.newer) << c.candidate << " vs " << c.baseline;
}

// A candidate is newer only when both sides parse and it is strictly greater, compared major
// first, so 2.7.0 beats 2.6.99 before patches are looked at. Ignored suffixes make 2.6.13-beta
// equal to 2.6.13, and a side that fails to parse gives false.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsNewerVersionTest,
    ::testing::Values(NewerCase{"v2.6.14", "2.6.13", true}, NewerCase{"2.6.13-beta", "2.6.13", false},
                      NewerCase{"2.6.13", "2.6.13", false}, NewerCase{"2.7", "2.6.13", false},
                      NewerCase{"2.6.14", "2.7", false}, NewerCase{"2.6.13.1", "2.6.13", false},
                      NewerCase{"2.6.12", "2.6.13", false}, NewerCase{"2.7.0", "2.6.99", true},
                      NewerCase{"3.0.0", "2.99.99", true}, NewerCase{"2.6.100", "2.6.99", true},
                      NewerCase{"10.0.0", "9.0.0", true}, NewerCase{"garbage", "2.6.13", false}));

}  // namespace
}  // namespace kv
