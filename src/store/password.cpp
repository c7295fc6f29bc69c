/*
 * Hashes and verifies staff passwords with salted PBKDF2-HMAC-SHA256 through OpenSSL.
 * hash_password draws a random UUID-shaped salt, derives 32 bytes and stores both as hex joined by
 * a colon. verify_password splits that text, decodes the hash part and derives the same number of
 * bytes again with the stored salt text, then compares in constant time. Both go through the
 * private derive, so both use kPasswordIterations.
 */
#include "store/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <optional>
#include <vector>

#include "store/clock.h"

namespace kv {

namespace {

// The stored hash part is at most the 32 bytes `hash_password` writes; a
// shorter one of at least 16 bytes still verifies against a prefix of the
// derivation (older texts). Longer or shorter hashes are refused, so a
// stored text cannot ask for an unbounded derivation.
constexpr std::size_t kMinHashBytes = 16;
constexpr std::size_t kMaxHashBytes = 32;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes two hex digits per byte, in either case: "0aF3" gives {0x0a, 0xf3}; an odd length or any
// non-hex character gives nullopt.
std::optional<std::vector<unsigned char>> decode_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<unsigned char> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_value(text[i]);
    int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return out;
}

bool derive(std::string_view password, std::string_view salt, unsigned char* out,
            std::size_t len) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                           reinterpret_cast<const unsigned char*>(salt.data()),
                           static_cast<int>(salt.size()), kPasswordIterations, EVP_sha256(),
                           static_cast<int>(len), out) == 1;
}

}  // namespace

std::string pbkdf2_hmac_sha256(std::string_view password, std::string_view salt, int iterations,
                               std::size_t length) {
  std::string out(length, '\0');
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()),
                    static_cast<int>(salt.size()), iterations, EVP_sha256(),
                    static_cast<int>(length), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

std::string hex_lower(const unsigned char* bytes, std::size_t len) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (std::size_t i = 0; i < len; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return out;
}

std::string hex_lower(std::string_view bytes) {
  return hex_lower(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string hash_password(std::string_view password) {
  // The salt is the hex of a random version-4 UUID's 16 bytes.
  std::array<unsigned char, 16> uuid{};
  random_bytes(uuid.data(), uuid.size());
  // Sets the version nibble to 4 and the top bits of byte 8 to the RFC 4122 variant, as in a
  // version-4 UUID.
  uuid[6] = static_cast<unsigned char>((uuid[6] & 0x0f) | 0x40);
  uuid[8] = static_cast<unsigned char>((uuid[8] & 0x3f) | 0x80);
  // The salt passed to PBKDF2 is this 32-character hex text, not the 16 raw bytes.
  std::string salt = hex_lower(uuid.data(), uuid.size());

  std::array<unsigned char, kMaxHashBytes> hash{};
  derive(password, salt, hash.data(), hash.size());
  return salt + ":" + hex_lower(hash.data(), hash.size());
}

bool verify_password(std::string_view password, std::string_view stored) {
  std::size_t colon = stored.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view salt = stored.substr(0, colon);
  // The salt text is taken as it stands, up to the first colon; only the hash part is decoded.
  auto expected = decode_hex(stored.substr(colon + 1));
  if (!expected || expected->size() < kMinHashBytes || expected->size() > kMaxHashBytes)
    return false;

  std::array<unsigned char, kMaxHashBytes> actual{};
  // PBKDF2 output of a shorter length is a prefix of the longer one, so a 16-byte stored hash is
  // matched against the first 16 derived bytes.
  if (!derive(password, salt, actual.data(), expected->size())) return false;
  // CRYPTO_memcmp takes the same time wherever the bytes differ.
  return CRYPTO_memcmp(actual.data(), expected->data(), expected->size()) == 0;
}

}  // namespace kv
