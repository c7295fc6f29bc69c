// Staff password hashing: salted PBKDF2-HMAC-SHA256.
//
// A stored hash is "<salt>:<hash>": the salt is 32 lower-case hex characters
// (the bytes of a random version-4 UUID) used as ASCII bytes, the hash is the
// hex of the 32-byte derivation with 100,000 iterations.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv {

inline constexpr int kPasswordIterations = 100000;

// Two lower-case hexadecimal digits per byte, in order.
std::string hex_lower(const unsigned char* bytes, std::size_t len);
std::string hex_lower(std::string_view bytes);

// PBKDF2 (RFC 8018) with HMAC-SHA256: `length` derived bytes.
std::string pbkdf2_hmac_sha256(std::string_view password, std::string_view salt, int iterations,
                               std::size_t length);

// Makes a fresh salted hash of the password's UTF-8 bytes (not trimmed).
std::string hash_password(std::string_view password);

// True only when `stored` is "<salt>:<hex hash>" with a hash of 16 to 32 bytes
// and the password derives to it. A malformed stored text gives false.
bool verify_password(std::string_view password, std::string_view stored);

}  // namespace kv
