/*
 * Builds identifiers from kv::random_bytes: new_uuid sets the version and variant bits in 16
 * random bytes and hyphenates their hex, and new_reservation_code maps six random bytes onto a
 * 32-character alphabet.
 */
#include "store/ids.h"

#include <array>

#include "store/clock.h"
#include "store/password.h"

namespace kv {

std::string new_uuid() {
  std::array<unsigned char, 16> b{};
  random_bytes(b.data(), b.size());
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // variant 10
  std::string hex = hex_lower(b.data(), b.size());
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

std::string new_reservation_code() {
  std::array<unsigned char, 6> b{};
  random_bytes(b.data(), b.size());
  std::string code = "KV-";
  // byte & 31 keeps the low five bits, 0 to 31, one for each alphabet character; 0xFF gives 31,
  // the final '9'.
  for (unsigned char byte : b) code.push_back(kReservationAlphabet[byte & 31]);
  return code;
}

}  // namespace kv
