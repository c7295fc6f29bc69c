// The copy-and-paste text of a static PIX charge (BR Code): EMV fields
// "<id><two-digit byte length><value>" ending in a CRC-16/CCITT-FALSE.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/result.h"

namespace kv {

// The longest key that fits field 26, whose value ("0014br.gov.bcb.pix",
// "01", the key's two-digit length and the key) may not pass 99 bytes.
inline constexpr std::size_t kMaxPixKeyBytes = 77;

// The largest amount field 54 can carry: its value ("9999999999.99") may
// not pass 13 characters.
inline constexpr std::int64_t kMaxPixAmountCents = 999'999'999'999;
inline bool pix_amount_fits(std::int64_t amount_cents) { return amount_cents <= kMaxPixAmountCents; }

// The PIX key used when an arena has none: an e-mail-form key of the
// service operator, derived from the service's domain (a build setting).
std::string default_pix_key();

// Every character folded to upper-case ASCII: Portuguese accented vowels
// and Ç to their base letter, a-z upper-cased, A-Z, 0-9 and the space kept,
// anything else a space.
std::string fold_pix_chars(std::string_view text);

// Folded, runs of spaces collapsed, ends trimmed, cut to `n` characters.
std::string normalize_pix_text(std::string_view text, std::size_t n);

// CRC-16/CCITT-FALSE: polynomial 0x1021, initial 0xFFFF, not reflected, no
// final XOR.
std::uint16_t crc16_ccitt_false(std::string_view bytes);

// The BR Code of a charge. The key is trimmed (empty: default_pix_key());
// name and city are normalised to 25 and 15 characters (defaults KIVROTAN
// and TERESINA); the amount is written only when above 0; the reference
// keeps its first 25 ASCII letters and digits (default KIVROTAN).
// A key longer than kMaxPixKeyBytes, or an amount that does not fit field
// 54, cannot be written in the format and is refused with a Portuguese
// message (no class prefix); neither is ever cut, since a cut key would send
// the payment elsewhere and a cut amount would charge another value.
Result<std::string> build_pix_br_code(std::string_view key, std::string_view merchant_name,
                                      std::string_view city, std::int64_t amount_cents,
                                      std::string_view reference);

}  // namespace kv
