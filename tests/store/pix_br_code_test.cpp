/*
 * Tests the PIX BR Code builder: its CRC-16/CCITT-FALSE against a separate table-driven version,
 * and the exact layout of its id/length/value fields. It covers the amount field, the defaults
 * used when inputs fold to nothing, and how name, city and reference are folded and cut. It also
 * checks the limits on key length and amount. check_crc verifies the trailing "6304" plus CRC and
 * returns the text before the CRC digits, so each test compares fields without recomputing the
 * checksum.
 */
#include "store/pix_br_code.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <limits>
#include <string>

namespace kv {
namespace {

// CRC-16/CCITT-FALSE from a 256-entry table, written apart from the
// bit-by-bit loop of the program.
std::uint16_t table_crc(std::string_view bytes) {
  // Built once on first call: each entry is one byte moved into the high bits and shifted eight
  // times, XORing 0x1021 whenever the top bit falls out.
  static const auto table = [] {
    std::array<std::uint16_t, 256> t{};
    for (int n = 0; n < 256; ++n) {
      std::uint16_t v = static_cast<std::uint16_t>(n << 8);
      for (int k = 0; k < 8; ++k) v = (v & 0x8000) ? (v << 1) ^ 0x1021 : (v << 1);
      t[n] = v;
    }
    return t;
  }();
  // Starts from 0xFFFF, and each byte indexes the table with the CRC's high byte XOR that byte.
  std::uint16_t crc = 0xFFFF;
  for (unsigned char b : bytes) crc = static_cast<std::uint16_t>((crc << 8) ^ table[((crc >> 8) ^ b) & 0xff]);
  return crc;
}

std::string crc_hex(std::string_view bytes) {
  char buf[8];
  // Four upper-case hex digits, zero-padded, with buf holding them and the terminating NUL.
  std::snprintf(buf, sizeof buf, "%04X", table_crc(bytes));
  return buf;
}

// Checks the trailing "6304" + CRC and gives the text before the CRC digits.
std::string check_crc(const std::string& text) {
  // The text must hold at least "6304" and four CRC digits.
  EXPECT_GE(text.size(), 8u);
  std::string head = text.substr(0, text.size() - 4);
  EXPECT_TRUE(head.ends_with("6304")) << text;
  // The CRC covers everything before its digits, including the "6304" tag and length.
  EXPECT_EQ(text.substr(text.size() - 4), crc_hex(head)) << text;
  return head;
}

std::string build(std::string_view key, std::string_view name, std::string_view city,
                  std::int64_t cents, std::string_view ref) {
  auto r = build_pix_br_code(key, name, city, cents, ref);
  EXPECT_TRUE(r.ok());
  // Failure gives an empty string, so the field searches that follow fail instead of crashing.
  return r.ok() ? *r : std::string();
}

TEST(Crc16CcittFalse, CheckValue) {
  // 0x29B1 is this CRC's check value for "123456789", and empty input leaves the initial 0xFFFF.
  EXPECT_EQ(crc16_ccitt_false("123456789"), 0x29B1);
  EXPECT_EQ(table_crc("123456789"), 0x29B1);
  EXPECT_EQ(crc16_ccitt_false(""), 0xFFFF);
  for (std::string s : {"6304", "000201", "\xff\x00\x80"})
    EXPECT_EQ(crc16_ccitt_false(s), table_crc(s)) << s;
}

TEST(PixBrCode, FullText) {
  std::string text = build("  chave@example.com ", "Arena São José & Cia.", "Teresina", 5000,
                           "KV-AB12CD");
  std::string head = check_crc(text);
  // Each field is a two-digit id, a two-digit length and the value. Field 26 has length 39, which
  // is 18 for "0014br.gov.bcb.pix" plus 21 for "0117" and the 17-byte trimmed key. The 5000 cents
  // become "50.00", and "KV-AB12CD" loses its dash to become the 8-character reference.
  EXPECT_EQ(head,
            "000201"
            "26390014br.gov.bcb.pix0117chave@example.com"
            "52040000"
            "5303986"
            "540550.00"
            "5802BR"
            "5918ARENA SAO JOSE CIA"
            "6008TERESINA"
            "62120508KVAB12CD"
            "6304");
}

TEST(PixBrCode, AmountField) {
  struct Case {
    std::int64_t cents;
    const char* field;  // nullptr: no field 54
  };
  const Case cases[] = {
      {0, nullptr}, {-100, nullptr}, {1, "54040.01"}, {987650, "54079876.50"},
      {5000, "540550.00"}, {100, "54041.00"}, {10, "54040.10"},
  };
  for (const auto& c : cases) {
    std::string head = check_crc(build("k@x.br", "Arena", "Cidade", c.cents, "KV-AAAAAA"));
    if (c.field) {
      EXPECT_NE(head.find(std::string("5303986") + c.field + "5802BR"), std::string::npos) << head;
    } else {
      EXPECT_NE(head.find("53039865802BR"), std::string::npos) << head;
    }
  }
}

TEST(PixBrCode, DefaultsAfterFolding) {
  // Name, city and reference all fold to nothing, so each falls back to a default: the name and
  // reference to the same eight-letter word, and the city to TERESINA.
  std::string head = check_crc(build("", "!!! ---", "", 0, "-- çã --"));
  EXPECT_NE(head.find("5908KIVROTAN"), std::string::npos) << head;
  EXPECT_NE(head.find("6008TERESINA"), std::string::npos) << head;
  EXPECT_NE(head.find("62120508KIVROTAN"), std::string::npos) << head;
  // An empty key takes the configured default key.
  std::string key = default_pix_key();
  char len[3];
  // The key's length as two decimal digits, as it appears before the key in subfield 01.
  std::snprintf(len, sizeof len, "%02zu", key.size());
  EXPECT_NE(head.find(std::string("0014br.gov.bcb.pix01") + len + key), std::string::npos) << head;
  EXPECT_NE(key.find('@'), std::string::npos);
  // A key of only spaces trims to empty and also takes the default.
  EXPECT_TRUE(build_pix_br_code("   ", "a", "b", 0, "c").ok());
}

TEST(PixBrCode, ReferenceKeepsCaseAndDropsNonAscii) {
  std::string head = check_crc(build("k", "A", "B", 0, "kv-ÁbC-12é3"));
  // "kv-ÁbC-12é3" keeps its ASCII letters and digits in their case and drops the dashes and
  // accented letters, giving "kvbC123" (length 07) inside field 62 (length 11).
  EXPECT_NE(head.find("62110507kvbC123"), std::string::npos) << head;
  head = check_crc(build("k", "A", "B", 0, std::string(40, 'x')));
  // A 40-character reference is cut to 25, so field 62 has length 29 = 4 + 25.
  EXPECT_NE(head.find("62290525" + std::string(25, 'x') + "6304"), std::string::npos) << head;
}

TEST(PixBrCode, KeyLengthCountsBytes) {
  std::string key = "chave-çã";  // 10 bytes, 8 characters
  std::string head = check_crc(build(key, "A", "B", 0, "R"));
  // Field 26 has length 32 = 18 + 4 + the 10-byte key.
  EXPECT_NE(head.find("26320014br.gov.bcb.pix0110" + key + "5204"), std::string::npos) << head;
}

TEST(PixBrCode, LongestKeyFitsAndLongerIsRefused) {
  std::string key77(77, 'k');
  std::string head = check_crc(build(key77, "A", "B", 0, "R"));
  // 77 is the largest key that keeps field 26 at two digits: 18 + 4 + 77 = 99.
  EXPECT_NE(head.find("26990014br.gov.bcb.pix0177" + key77 + "5204"), std::string::npos);

  std::string key78(78, 'k');
  auto refused = build_pix_br_code(key78, "A", "B", 100, "R");
  ASSERT_FALSE(refused.ok());
  // The refusal message is in Portuguese and names "Chave PIX".
  EXPECT_NE(refused.error().message.find("Chave PIX"), std::string::npos);
  // Surrounding spaces do not count against the limit.
  EXPECT_TRUE(build_pix_br_code("  " + key77 + "  ", "A", "B", 0, "R").ok());
}

TEST(PixBrCode, LargestAmountFitsAndLargerIsRefused) {
  // Field 54 holds at most 13 characters: 9999999999.99.
  std::string head = check_crc(build("k", "A", "B", 999'999'999'999, "R"));
  EXPECT_NE(head.find("54139999999999.995802BR"), std::string::npos) << head;
  EXPECT_TRUE(pix_amount_fits(999'999'999'999));

  // One more cent would need 14 characters, and int64 max must also be refused rather than
  // overflow.
  for (std::int64_t cents : {std::int64_t{1'000'000'000'000}, std::numeric_limits<std::int64_t>::max()}) {
    EXPECT_FALSE(pix_amount_fits(cents)) << cents;
    EXPECT_FALSE(build_pix_br_code("k", "A", "B", cents, "R").ok()) << cents;
  }
}

TEST(PixText, Folding) {
  EXPECT_EQ(fold_pix_chars("ÀÁÂÃàáâã"), "AAAAAAAA");
  EXPECT_EQ(fold_pix_chars("Çç"), "CC");
  EXPECT_EQ(fold_pix_chars("ÉÊéê"), "EEEE");
  EXPECT_EQ(fold_pix_chars("Íí"), "II");
  EXPECT_EQ(fold_pix_chars("ÓÔÕóôõ"), "OOOOOO");
  EXPECT_EQ(fold_pix_chars("Úú"), "UU");
  EXPECT_EQ(fold_pix_chars("az AZ 09"), "AZ AZ 09");
  // Other accents, punctuation, control characters and symbols: one space each.
  EXPECT_EQ(fold_pix_chars("ÈÜñ.\t\n€"), "       ");
  // A byte that is not valid UTF-8 becomes one space, like any other unmapped character.
  EXPECT_EQ(fold_pix_chars("a\xff" "b"), "A B");
}

TEST(PixText, Normalising) {
  // Folds the text, drops "&" and ".", collapses runs of spaces and trims the ends, giving "ARENA
  // SAO JOSE CIA".
  EXPECT_EQ(normalize_pix_text("Arena São José & Cia.", 25), "ARENA SAO JOSE CIA");
  EXPECT_EQ(normalize_pix_text("  a   b  ", 25), "A B");
  EXPECT_EQ(normalize_pix_text("", 25), "");
  // The cut comes after normalising, at 15 characters.
  EXPECT_EQ(normalize_pix_text("São Luís do Maranhão", 15), "SAO LUIS DO MAR");
  // "ü" has no mapping, so it becomes a space that stays inside the word.
  EXPECT_EQ(normalize_pix_text("Müller Pão", 15), "M LLER PAO");
  // 24 letters, a space and more letters: the cut keeps the space.
  std::string name = std::string(24, 'a') + " bcd";
  EXPECT_EQ(normalize_pix_text(name, 25), std::string(24, 'A') + " ");
  std::string head = check_crc(build("k", name, "B", 0, "R"));
  // The kept trailing space is still inside field 59 (length 25), which is followed directly by
  // city field "6001B".
  EXPECT_NE(head.find("5925" + std::string(24, 'A') + " 6001B"), std::string::npos) << head;
}

}  // namespace
}  // namespace kv
