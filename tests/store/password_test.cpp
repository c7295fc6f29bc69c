/*
 * Checks the store's PBKDF2-HMAC-SHA256 against published vectors and against an independent
 * reference built on OpenSSL's HMAC. It also checks the lower-case hex encoder and the "salt:hash"
 * text that hash_password produces. The verify_password tests cover which stored texts are
 * accepted and which are refused. The reference derivation is reused by the VerifyPassword fixture
 * to build expected hashes for fixed salts, so no hash is written out by hand.
 */
#include "store/password.h"

#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <cctype>
#include <string>

namespace kv {
namespace {

// PBKDF2-HMAC-SHA256 written out from RFC 8018 on top of a plain HMAC, to
// check the derivation the store uses.
std::string reference_pbkdf2(const std::string& password, const std::string& salt, int iterations,
                             std::size_t length) {
  // Whole 32-byte blocks are appended until at least `length` bytes exist. For example, length 64
  // takes blocks 1 and 2, and length 16 takes block 1 only.
  std::string out;
  for (std::uint32_t block = 1; out.size() < length; ++block) {
    std::string msg = salt;
    // The block index follows the salt as four big-endian bytes, so block 1 appends 00 00 00 01.
    msg.push_back(static_cast<char>(block >> 24));
    msg.push_back(static_cast<char>(block >> 16));
    msg.push_back(static_cast<char>(block >> 8));
    msg.push_back(static_cast<char>(block));
    unsigned char u[32], t[32];
    unsigned int len = 0;
    // The first U of a block is the HMAC of salt plus index, keyed by the password, and T starts
    // as a copy of it.
    HMAC(EVP_sha256(), password.data(), static_cast<int>(password.size()),
         reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), u, &len);
    std::copy(u, u + 32, t);
    // Each later U is the HMAC of the previous U and is XORed into T, so with one iteration T is
    // just the first U.
    for (int i = 1; i < iterations; ++i) {
      HMAC(EVP_sha256(), password.data(), static_cast<int>(password.size()), u, 32, u, &len);
      for (int j = 0; j < 32; ++j) t[j] ^= u[j];
    }
    out.append(reinterpret_cast<char*>(t), 32);
  }
  // Drops the unused tail of the last block, so a 16-byte result is the first half of the 32-byte
  // one.
  out.resize(length);
  return out;
}

struct Vector {
  const char* password;
  const char* salt;
  int iterations;
  std::size_t length;
  // The expected derived bytes as lower-case hex, two digits per byte.
  const char* hex;
};

TEST(Pbkdf2, MatchesPublishedVectors) {
  const Vector vectors[] = {
      {"password", "salt", 1, 32,
       "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
      {"password", "salt", 2, 32,
       "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
      {"password", "salt", 4096, 32,
       "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
      // RFC 7914, section 11.
      {"passwd", "salt", 1, 64,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"Password", "NaCl", 80000, 64,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
       "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
  };
  // Holding both the store's function and the reference to the same vectors shows which one is off
  // when a case fails.
  for (const auto& v : vectors) {
    std::string derived = pbkdf2_hmac_sha256(v.password, v.salt, v.iterations, v.length);
    EXPECT_EQ(hex_lower(derived), v.hex) << v.password << "/" << v.salt << "/" << v.iterations;
    EXPECT_EQ(hex_lower(reference_pbkdf2(v.password, v.salt, v.iterations, v.length)), v.hex);
  }
}

TEST(HexLower, TwoLowerCaseDigitsPerByte) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hex_lower(bytes, 4), "000fa0ff");
  // Empty input gives empty output.
  EXPECT_EQ(hex_lower(std::string_view("")), "");
}

TEST(HashPassword, ShapeAndDerivation) {
  std::string stored = hash_password("segredo123");
  // 97 = 32 hex salt characters + ":" + 64 hex digits for a 32-byte derived key.
  ASSERT_EQ(stored.size(), 97u);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (i == 32) {
      EXPECT_EQ(stored[i], ':');
      continue;
    }
    EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(stored[i])) &&
                !std::isupper(static_cast<unsigned char>(stored[i])))
        << stored;
  }
  // The salt is a version-4 UUID's bytes written as hex.
  EXPECT_EQ(stored[12], '4');
  // The UUID variant digit, at hex index 16, is one of 8, 9, a or b.
  EXPECT_NE(std::string("89ab").find(stored[16]), std::string::npos);
  // The salt text itself (its ASCII characters) is the PBKDF2 salt.
  std::string salt = stored.substr(0, 32);
  // The salt used is the 32 hex characters as text, not the 16 bytes they encode, with 100000
  // iterations and a 32-byte key.
  EXPECT_EQ(stored.substr(33), hex_lower(reference_pbkdf2("segredo123", salt, 100000, 32)));
}

TEST(HashPassword, TwoHashesDifferAndBothVerify) {
  std::string a = hash_password("senha");
  std::string b = hash_password("senha");
  // Each call draws a new salt, so the same password gives different stored texts.
  EXPECT_NE(a, b);
  EXPECT_TRUE(verify_password("senha", a));
  EXPECT_TRUE(verify_password("senha", b));
  // Case and trailing spaces count, so near misses fail.
  EXPECT_FALSE(verify_password("Senha", a));
  EXPECT_FALSE(verify_password("senha ", a));
}

TEST(HashPassword, EmptyAndUnicodePasswords) {
  std::string empty = hash_password("");
  EXPECT_TRUE(verify_password("", empty));
  // An empty password still gets a salt and hash and verifies only against itself.
  EXPECT_FALSE(verify_password(" ", empty));
  std::string accented = hash_password("açaí-ção");
  EXPECT_TRUE(verify_password("açaí-ção", accented));
}

class VerifyPassword : public ::testing::Test {
 protected:
  // A fixed 32-character salt, so expected hashes can be built with the reference derivation.
  static constexpr const char* kSalt = "0123456789abcdef4123856789abcdef";
  // Gives 2 × bytes hex digits of the derivation of "pw" with kSalt.
  static std::string derived_hex(std::size_t bytes) {
    return hex_lower(reference_pbkdf2("pw", kSalt, 100000, bytes));
  }
};

TEST_F(VerifyPassword, AcceptsUpperCaseHexAndShortHashes) {
  std::string full = derived_hex(32);
  EXPECT_TRUE(verify_password("pw", std::string(kSalt) + ":" + full));
  std::string upper = full;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Upper-case hex digits in the hash part are accepted.
  EXPECT_TRUE(verify_password("pw", std::string(kSalt) + ":" + upper));
  // A 16-byte hash verifies against the first 16 bytes of the derivation.
  EXPECT_TRUE(verify_password("pw", std::string(kSalt) + ":" + derived_hex(16)));
  // A shorter derivation is a prefix of the longer one, which is why truncated stored hashes can
  // verify.
  EXPECT_EQ(derived_hex(16), full.substr(0, 32));
  // In these cases hash lengths of 16, 24 and 32 bytes verify, while 15 and 33 bytes are refused
  // below.
  EXPECT_TRUE(verify_password("pw", std::string(kSalt) + ":" + derived_hex(24)));
}

TEST_F(VerifyPassword, SaltIsUsedAsItStands) {
  // Salt texts of any length or characters are accepted as bytes.
  std::string salt = "salt com espaço";
  std::string hash = hex_lower(reference_pbkdf2("pw", salt, 100000, 32));
  EXPECT_TRUE(verify_password("pw", salt + ":" + hash));
  // The split is at the first ":", so what follows a second one is hash.
  EXPECT_FALSE(verify_password("pw", "sal:t com espaço:" + hash));
  // Changing one character of the salt makes the right password fail.
  std::string changed = std::string(kSalt);
  // Only the first salt character changes, and the otherwise correct hash no longer verifies.
  changed[0] = '1';
  EXPECT_FALSE(verify_password("pw", changed + ":" + derived_hex(32)));
}

TEST_F(VerifyPassword, MalformedStoredTextsAreFalse) {
  std::string full = derived_hex(32);
  std::string with_g = full;
  with_g[10] = 'g';
  // The last case has an empty salt, so the hash derived with kSalt cannot match it.
  const std::string cases[] = {
      "",                                          // nothing
      std::string(kSalt) + full,                   // no ":"
      std::string(kSalt) + ":",                    // empty hash
      std::string(kSalt) + ":" + full.substr(1),   // odd number of hex digits
      std::string(kSalt) + ":" + with_g,           // not hex
      std::string(kSalt) + ":" + full + " ",       // trailing space
      std::string(kSalt) + ":" + derived_hex(15),  // shorter than 16 bytes
      std::string(kSalt) + ":" + full + "00",      // longer than 32 bytes
      std::string(kSalt) + ":" + std::string(100000, 'a'),  // huge hash part
      ":" + full,                                  // empty salt, wrong hash
  };
  for (const auto& stored : cases) EXPECT_FALSE(verify_password("pw", stored)) << stored;
}

}  // namespace
}  // namespace kv
