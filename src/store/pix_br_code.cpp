/*
 * Builds a PIX BR Code text: each field is written as its id, a two-digit length and the value,
 * nested fields are built the same way and embedded as values, and a CRC-16 over the whole text
 * ends it. Names and cities are folded to upper-case ASCII and shortened, the key and amount are
 * checked against what their fields can hold, and empty inputs fall back to fixed defaults.
 */
#include "store/pix_br_code.h"

#include <unicode/utf8.h>

#include <cstdio>

#include "build_settings.h"
#include "store/text_filters.h"
#include "store/unicode_text.h"

namespace kv {

namespace {

char fold_char(UChar32 c) {
  switch (c) {
    case U'À': case U'Á': case U'Â': case U'Ã':
    case U'à': case U'á': case U'â': case U'ã':
      return 'A';
    case U'Ç': case U'ç':
      return 'C';
    case U'É': case U'Ê': case U'é': case U'ê':
      return 'E';
    case U'Í': case U'í':
      return 'I';
    case U'Ó': case U'Ô': case U'Õ': case U'ó': case U'ô': case U'õ':
      return 'O';
    case U'Ú': case U'ú':
      return 'U';
    default:
      break;
  }
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ') return static_cast<char>(c);
  return ' ';
}

std::string field(std::string_view id, std::string_view value) {
  char len[8];
  // The length counts bytes, and callers keep values to 99 bytes so it stays two digits; for
  // example, "BR" under id 58 gives "5802BR".
  std::snprintf(len, sizeof len, "%02zu", value.size());
  std::string out(id);
  out += len;
  out += value;
  return out;
}

std::string amount_text(std::int64_t cents) {
  char buf[32];
  // 1234 cents gives "12.34" and 5 gives "0.05"; only positive amounts reach here.
  std::snprintf(buf, sizeof buf, "%lld.%02lld", static_cast<long long>(cents / 100),
                static_cast<long long>(cents % 100));
  return buf;
}

}  // namespace

std::string default_pix_key() { return std::string("pix@") + build::kServiceDomain; }

std::string fold_pix_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  int32_t pos = 0;
  const auto len = static_cast<int32_t>(text.size());
  while (pos < len) {
    UChar32 c;
    U8_NEXT(text.data(), pos, len, c);
    // U8_NEXT yields a negative code point for a malformed sequence and moves past it, so each
    // code point or bad sequence becomes one ASCII byte.
    out.push_back(c < 0 ? ' ' : fold_char(c));  // an invalid byte is "anything else"
  }
  return out;
}

std::string normalize_pix_text(std::string_view text, std::size_t n) {
  std::string folded = fold_pix_chars(text);
  std::string joined;
  std::size_t pos = 0;
  while (pos < folded.size()) {
    while (pos < folded.size() && folded[pos] == ' ') ++pos;
    std::size_t start = pos;
    while (pos < folded.size() && folded[pos] != ' ') ++pos;
    if (pos > start) {
      if (!joined.empty()) joined.push_back(' ');
      joined.append(folded, start, pos - start);
    }
  }
  // For example, "  São   Paulo " folds and joins to "SAO PAULO" before the cut.
  if (joined.size() > n) joined.resize(n);  // folded text is ASCII
  return joined;
}

std::uint16_t crc16_ccitt_false(std::string_view bytes) {
  std::uint16_t crc = 0xFFFF;
  for (unsigned char b : bytes) {
    // Each byte enters the high byte of the register and bits shift out most-significant first,
    // with no reflection.
    crc ^= static_cast<std::uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i)
      crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<std::uint16_t>(crc << 1);
  }
  return crc;
}

Result<std::string> build_pix_br_code(std::string_view key, std::string_view merchant_name,
                                      std::string_view city, std::int64_t amount_cents,
                                      std::string_view reference) {
  std::string pix_key(trim_text(key));
  if (pix_key.empty()) pix_key = default_pix_key();
  if (pix_key.size() > kMaxPixKeyBytes)
    return Error("Chave PIX longa demais: o máximo é de " + std::to_string(kMaxPixKeyBytes) +
                 " bytes.");

  // Negative amounts pass this check; the amount field is then left out, as it is for 0.
  if (!pix_amount_fits(amount_cents)) return Error("Valor alto demais para uma cobrança PIX.");

  std::string name = normalize_pix_text(merchant_name, 25);
  if (name.empty()) name = "KIVROTAN";
  std::string town = normalize_pix_text(city, 15);
  if (town.empty()) town = "TERESINA";
  std::string ref = take_alphanumeric(reference, 25);
  if (ref.empty()) ref = "KIVROTAN";

  std::string text = field("00", "01");
  text += field("26", field("00", "br.gov.bcb.pix") + field("01", pix_key));
  text += field("52", "0000");
  text += field("53", "986");
  if (amount_cents > 0) text += field("54", amount_text(amount_cents));
  text += field("58", "BR");
  text += field("59", name);
  text += field("60", town);
  text += field("62", field("05", ref));
  // The CRC's own id and length, "6304", are part of the text the CRC covers, so they are appended
  // before the CRC is computed.
  text += "6304";

  char crc[8];
  std::snprintf(crc, sizeof crc, "%04X", crc16_ccitt_false(text));
  text += crc;
  return text;
}

}  // namespace kv
