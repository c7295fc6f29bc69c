// Minisign signatures over downloaded installers.
//
// The public key is carried as the base64 text of a whole minisign public-key
// file (an "untrusted comment:" line, then the base64 of "Ed", the 8-byte key
// id and the 32-byte Ed25519 key). A signature file holds an untrusted
// comment, the base64 of the algorithm ("ED": the signed message is the
// BLAKE2b-512 hash of the file; "Ed": the file itself), the key id and the
// 64-byte signature, then a "trusted comment:" line and the base64 of the
// global signature over the signature bytes followed by the trusted comment.
// Both signatures, the algorithm and the key id must check; anything
// malformed is refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "store/result.h"

namespace kv {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED" rather than the legacy "Ed"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The key from the setting: base64 of the whole public-key file.
Result<MinisignPublicKey> parse_minisign_public_key_setting(std::string_view setting);
// The key from the text of a public-key file.
Result<MinisignPublicKey> parse_minisign_public_key_file(std::string_view text);
// A signature file's text.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks `signature_text` (a signature file) over `data` with `key`.
Status verify_minisign(const MinisignPublicKey& key, std::string_view signature_text,
                       const unsigned char* data, std::size_t size);

}  // namespace kv
