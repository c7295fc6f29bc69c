// Identifiers: random version-4 UUIDs and short reservation codes, both from
// kv::random_bytes().
#pragma once

#include <string>

namespace kv {

// 36 lower-case hex characters in the 8-4-4-4-12 pattern, version 4.
std::string new_uuid();

// "KV-" followed by six characters of "ABCDEFGHJKLMNPQRSTUVWXYZ23456789".
std::string new_reservation_code();

inline constexpr char kReservationAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

}  // namespace kv
