// The longest texts the local API stores from a request.
//
// Free text (notes, reasons, descriptions) holds at most 1,000 characters;
// an image member that is not an image data URL in full (a served type, a
// base64 payload: is_base64_image_data_url) is an address and holds at most
// 2,048; every other text member (names, phones, methods, sources,
// statuses, types, references, codes, identifiers, addresses of services)
// at most 200. Characters are Unicode scalar values, not bytes; a byte that
// does not start a valid UTF-8 sequence counts as one. A member whose own
// rule fixes its values, cuts it to a length or bounds it tighter keeps that
// rule, checked first; image data URLs have bounds of their own. Rows pulled
// from the remote service are kept as they come: only what arrives through
// the local API is refused, before anything is written.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "store/result.h"

namespace kv {

enum class TextKind {
  Note,   // notes, reasons, descriptions
  Label,  // every other text
  Image,  // an image: an image data URL (bounded elsewhere), else an address
};

inline constexpr std::size_t kMaxNoteChars = 1000;
inline constexpr std::size_t kMaxLabelChars = 200;
inline constexpr std::size_t kMaxImageAddressChars = 2048;
inline constexpr const char* kNoteTooLongMessage = "Observação muito longa (máximo 1000 caracteres).";
inline constexpr const char* kLabelTooLongMessage = "Texto muito longo (máximo 200 caracteres).";
inline constexpr const char* kImageAddressTooLongMessage = "Texto muito longo (máximo 2048 caracteres).";

// One request text and the bound it is held to. An absent optional member
// is the empty text, which always fits.
struct BoundedText {
  BoundedText(std::string_view value, TextKind bound = TextKind::Label) : text(value), kind(bound) {}
  BoundedText(const std::string& value, TextKind bound = TextKind::Label) : text(value), kind(bound) {}
  BoundedText(const char* value, TextKind bound = TextKind::Label) : text(value), kind(bound) {}
  BoundedText(const std::optional<std::string>& value, TextKind bound = TextKind::Label)
      : text(value ? std::string_view(*value) : std::string_view()), kind(bound) {}

  std::string_view text;
  TextKind kind;
};

// The most characters a text of the kind holds (for an image, an address).
std::size_t max_chars(TextKind kind);

// The refusal message of a text of the kind past its bound.
const char* too_long_message(TextKind kind);

// Whether the text holds at most its kind's number of characters; an image
// data URL always does here.
bool text_fits(std::string_view text, TextKind kind);

// The refusal message of the first text past its bound, in the order given;
// none when every text fits.
std::optional<std::string> text_bound_refusal(std::initializer_list<BoundedText> texts);

// The same check as an error value: the refusal message behind
// `refusal_prefix` ("BAD:" for the domain bodies, "400:" for the staff ones).
Status check_texts(std::initializer_list<BoundedText> texts, std::string_view refusal_prefix = "BAD:");

}  // namespace kv
