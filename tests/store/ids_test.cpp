/*
 * Checks the identifier generators by shape and uniqueness, and by exact output when FixedRandom
 * pins every random byte, which shows how fixed bits and alphabet indexing override the random
 * input.
 */
#include "store/ids.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fixed_clock.h"

namespace kv {
namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Requires the 8-4-4-4-12 lowercase hex layout with dashes at indexes 8, 13, 18 and 23, the
// version digit 4 at index 14 and a variant digit of 8, 9, a or b at index 19.
void expect_uuid_shape(const std::string& id) {
  ASSERT_EQ(id.size(), 36u) << id;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(id[i], '-') << id;
    else
      EXPECT_TRUE(is_lower_hex(id[i])) << id;
  }
  EXPECT_EQ(id[14], '4') << id;
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
}

TEST(NewUuid, Version4ShapeAndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = new_uuid();
    expect_uuid_shape(id);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// All-ones and all-zero bytes show that the version nibble and the variant's high bits are forced
// whatever the random bytes are: at index 19, ff turns into b and 00 turns into 8.
TEST(NewUuid, VersionAndVariantBitsOverrideRandomBytes) {
  {
    testing::FixedRandom all_ones(0xff);
    EXPECT_EQ(new_uuid(), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  }
  {
    testing::FixedRandom all_zeros(0x00);
    EXPECT_EQ(new_uuid(), "00000000-0000-4000-8000-000000000000");
  }
}

TEST(ReservationCode, ShapeAndAlphabet) {
  for (int i = 0; i < 500; ++i) {
    std::string code = new_reservation_code();
    ASSERT_EQ(code.size(), 9u);
    EXPECT_EQ(code.substr(0, 3), "KV-");
    for (char c : code.substr(3)) {
      EXPECT_NE(std::string(kReservationAlphabet).find(c), std::string::npos) << code;
      EXPECT_TRUE(c != 'I' && c != 'O' && c != '0' && c != '1') << code;
    }
  }
}

TEST(ReservationCode, EachByteIndexesTheAlphabetByItsLowFiveBits) {
  {
    testing::FixedRandom bytes(0x00);
    EXPECT_EQ(new_reservation_code(), "KV-AAAAAA");
  }
  {
    testing::FixedRandom bytes(0xff);  // 0xff & 31 = 31
    EXPECT_EQ(new_reservation_code(), "KV-999999");
  }
  {
    testing::FixedRandom bytes(0x28);  // 40 & 31 = 8
    EXPECT_EQ(new_reservation_code(), "KV-JJJJJJ");
  }
}

}  // namespace
}  // namespace kv
