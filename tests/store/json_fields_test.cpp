/*
 * Pins down the lenient JSON body readers. The integer reader accepts numbers and numeric strings,
 * rounds halves away from zero and saturates at the int64 limits. The string and bool readers
 * accept only their own JSON type, and the student list reader filters, trims and caps names. Each
 * reader gives nullopt, or an empty list, when the body is not an object or when the member is
 * absent or of another kind.
 */
#include "store/json_fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kv {
namespace {

using nlohmann::json;

// Saturation targets: any value beyond the int64 range clamps to one of these instead of failing.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(JsonGetI64, NumbersAndStrings) {
  struct Case {
    json member;
    std::optional<std::int64_t> expected;
  };
  // Halves round away from zero (2.5 to 3, -2.5 to -3), NaN in any form gives 0, and infinities
  // and huge exponents clamp. Strings are read as exact decimals, so 0.49999999999999999999, which
  // as a double would become 0.5, gives 0. 9223372036854775806.5 rounds up to exactly kMax, while
  // .4 stays at kMax - 1. Strings are refused if they have spaces, hex, commas, a lone dot or
  // exponent, a doubled sign or a partial infinity word.
  const Case cases[] = {
      {json(5), 5},
      {json(-7), -7},
      {json(kMax), kMax},
      {json(kMin), kMin},
      {json(std::numeric_limits<std::uint64_t>::max()), kMax},  // unsigned saturates
      {json(9223372036854775808ull), kMax},
      {json(2.5), 3},
      {json(-2.5), -3},
      {json(2.4999), 2},
      {json(-0.4), 0},
      {json(1e300), kMax},
      {json(-1e300), kMin},
      {json(9223372036854775807.0), kMax},
      {json(-9223372036854775808.0), kMin},
      {json(std::nan("")), 0},
      {json("2.5"), 3},
      {json("-2.5"), -3},
      {json("42"), 42},
      {json("+42"), 42},
      {json("-0"), 0},
      {json("1e3"), 1000},
      {json("1.5E+2"), 150},
      {json("25e-1"), 3},
      {json(".5"), 1},
      {json("5."), 5},
      {json("0.49999999999999999999"), 0},
      {json("4503599627370496.5"), 4503599627370497},  // exact, no binary rounding
      {json("9223372036854775807"), kMax},
      {json("9223372036854775808"), kMax},
      {json("-9223372036854775808"), kMin},
      {json("-9223372036854775809"), kMin},
      {json("-9223372036854775807.5"), kMin},
      {json("9223372036854775806.5"), kMax},
      {json("9223372036854775806.4"), kMax - 1},
      {json("1e400"), kMax},
      {json("-1e400"), kMin},
      {json("1e-400"), 0},
      {json("0e999999999999999999999"), 0},
      {json("inf"), kMax},
      {json("-Infinity"), kMin},
      {json("+INF"), kMax},
      {json("NaN"), 0},
      {json("nan"), 0},
      // Not numbers.
      {json("x"), std::nullopt},
      {json(""), std::nullopt},
      {json(" 5"), std::nullopt},
      {json("5 "), std::nullopt},
      {json("0x10"), std::nullopt},
      {json("1,5"), std::nullopt},
      {json("."), std::nullopt},
      {json("e5"), std::nullopt},
      {json("1e"), std::nullopt},
      {json("--1"), std::nullopt},
      {json("infinit"), std::nullopt},
      {json(true), std::nullopt},
      {json(nullptr), std::nullopt},
      {json::array({1}), std::nullopt},
      {json::object({{"a", 1}}), std::nullopt},
  };
  for (const auto& c : cases) {
    // Each value is wrapped as member n of an object, the only form the reader looks into.
    json body = {{"n", c.member}};
    EXPECT_EQ(json_get_i64(body, "n"), c.expected) << c.member.dump();
  }
}

TEST(JsonGetI64, NeedsAnObjectWithTheMember) {
  EXPECT_EQ(json_get_i64(json::array({5}), "0"), std::nullopt);
  EXPECT_EQ(json_get_i64(json(5), "n"), std::nullopt);
  EXPECT_EQ(json_get_i64(json::object(), "n"), std::nullopt);
  EXPECT_EQ(json_get_i64(json{{"m", 1}}, "n"), std::nullopt);
}

TEST(JsonGetString, OnlyStrings) {
  json body = {{"s", "texto"}, {"n", 5}, {"b", true}, {"z", nullptr}};
  EXPECT_EQ(json_get_string(body, "s"), std::optional<std::string>("texto"));
  EXPECT_EQ(json_get_string(body, "n"), std::nullopt);
  EXPECT_EQ(json_get_string(body, "b"), std::nullopt);
  EXPECT_EQ(json_get_string(body, "z"), std::nullopt);
  EXPECT_EQ(json_get_string(body, "missing"), std::nullopt);
  EXPECT_EQ(json_get_string(json::array({"s"}), "s"), std::nullopt);
}

TEST(JsonGetBool, OnlyBooleans) {
  json body = {{"t", true}, {"f", false}, {"one", 1}, {"text", "true"}};
  EXPECT_EQ(json_get_bool(body, "t"), std::optional<bool>(true));
  EXPECT_EQ(json_get_bool(body, "f"), std::optional<bool>(false));
  EXPECT_EQ(json_get_bool(body, "one"), std::nullopt);
  EXPECT_EQ(json_get_bool(body, "text"), std::nullopt);
  EXPECT_EQ(json_get_bool(body, "missing"), std::nullopt);
}

// Members that are not strings and names that are blank after trimming are dropped. At most the
// first 40 names are kept, in order. The length cut counts characters rather than bytes.
TEST(JsonStudents, FiltersTrimsAndCuts) {
  json body = {{"students", json::array({"  Ana  ", 7, "", "   ", "Bia"})}};
  EXPECT_EQ(json_students(body), (std::vector<std::string>{"Ana", "Bia"}));

  json many = json::array();
  for (int i = 0; i < 50; ++i) many.push_back("Aluno " + std::to_string(i));
  auto names = json_students(json{{"students", many}});
  ASSERT_EQ(names.size(), 40u);
  EXPECT_EQ(names.front(), "Aluno 0");
  EXPECT_EQ(names.back(), "Aluno 39");

  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "é";
  names = json_students(json{{"students", {long_name}}});
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].size(), 160u);  // 80 characters of two bytes

  // A students member that is not an array, or a body that is not an object, gives an empty list
  // rather than an error.
  EXPECT_TRUE(json_students(json{{"students", "Ana"}}).empty());
  EXPECT_TRUE(json_students(json::object()).empty());
  EXPECT_TRUE(json_students(json::array({"Ana"})).empty());
  EXPECT_TRUE(json_students(json(nullptr)).empty());
}

}  // namespace
}  // namespace kv
