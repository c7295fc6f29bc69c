#include "store/text_filters.h"

#include <gtest/gtest.h>

#include <string>

#include "store/unicode_text.h"

namespace kv {
namespace {

TEST(TextFilters, LeadingDigits) {
  EXPECT_EQ(take_leading_digits("12345abc678"), "12345");
  EXPECT_EQ(take_leading_digits("a123"), "");
  EXPECT_EQ(take_leading_digits(""), "");
  EXPECT_EQ(take_leading_digits("٣٤"), "");  // only ASCII digits count
}

TEST(TextFilters, Alphanumeric) {
  EXPECT_EQ(take_alphanumeric("KV-AB12CD", 25), "KVAB12CD");
  EXPECT_EQ(take_alphanumeric("ação-Bx9", 25), "aoBx9");  // non-ASCII letters dropped
  EXPECT_EQ(take_alphanumeric("abcdef", 3), "abc");
  EXPECT_EQ(take_alphanumeric("--", 5), "");
  EXPECT_EQ(take_alphanumeric("abc", 0), "");
}

TEST(TextFilters, CharsCountUnicodeScalars) {
  EXPECT_EQ(take_chars("São Paulo", 3), "São");
  EXPECT_EQ(take_chars("ãããã", 2), "ãã");
  EXPECT_EQ(take_chars("😀😀x", 2), "😀😀");
  EXPECT_EQ(take_chars("abc", 10), "abc");
  EXPECT_EQ(take_chars("abc", 0), "");
  EXPECT_EQ(take_chars("", 3), "");
  // A stray byte counts as one character and is never split from the rest.
  EXPECT_EQ(take_chars("\xff" "ab", 2), "\xff" "a");
}

TEST(TextFilters, CountCharsCountsUnicodeScalars) {
  EXPECT_EQ(count_chars(""), 0u);
  EXPECT_EQ(count_chars("São Paulo"), 9u);
  EXPECT_EQ(count_chars("😀😀x"), 3u);
  EXPECT_EQ(count_chars("\xff" "ab"), 3u);  // a stray byte is one character
  // The count stops once it passes the limit.
  EXPECT_EQ(count_chars(std::string(5000, 'a'), 1000), 1001u);
  EXPECT_EQ(count_chars("abc", 3), 3u);
}

TEST(TextFilters, KeepDigits) {
  EXPECT_EQ(keep_digits("(86) 99999-0000"), "86999990000");
  EXPECT_EQ(keep_digits("789 1234 5678 9"), "789123456789");
  EXPECT_EQ(keep_digits("sem números"), "");
}

TEST(UnicodeText, TrimAndCase) {
  EXPECT_EQ(trim_text("  a b \t\n"), "a b");
  EXPECT_EQ(trim_text("\u3000\u00a0nome\u2009"), "nome");
  EXPECT_EQ(trim_text("   "), "");
  EXPECT_EQ(trim_text(""), "");
  EXPECT_EQ(upper_text("ação straße"), "AÇÃO STRASSE");
  EXPECT_EQ(lower_text("MERCADO PAGO Ção"), "mercado pago ção");
}

TEST(UnicodeText, ValidUtf8IsWellFormedOnly) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"Ação 😀 \u00a0", true},
      {"\xef\xbf\xbf", true},           // U+FFFF, a noncharacter, is well formed
      {"\xf4\x8f\xbf\xbf", true},       // U+10FFFF
      {"a\xff", false},                 // a byte that starts nothing
      {"\x80", false},                   // a lone continuation byte
      {"\xc3", false},                   // cut short
      {"\xc0\xaf", false},               // overlong "/"
      {"\xe0\x80\xaf", false},           // overlong "/"
      {"\xed\xa0\x80", false},           // a surrogate
      {"\xf4\x90\x80\x80", false},       // above U+10FFFF
      {std::string("a\0b", 3), true},   // NUL is a character
  };
  for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.text), c.valid) << ::testing::PrintToString(c.text);
}

TEST(UnicodeText, EqualIgnoringCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"Acentuação", "ACENTUAÇÃO", true},
      {"Straße", "STRASSE", true},  // full folding: ß is ss
      {"ΣΟΦΙΑ", "σοφια", true},
      {"Cozinha", "cozinha ", false},
      {"Caixa", "Caixá", false},
      {"\xff" "A", "\xff" "A", true},  // not UTF-8: equal to itself only
      {"\xff" "A", "\xff" "a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(equal_ignoring_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace kv
