/*
 * Maps each TextKind to its character bound and refusal message, and checks request texts against
 * them. bound_of is the single table behind max_chars and too_long_message. text_bound_refusal and
 * check_texts apply text_fits in the given order and stop at the first text that is too long.
 */
#include "store/text_limits.h"

#include "store/image_data_url.h"
#include "store/text_filters.h"

namespace kv {

namespace {

struct Bound {
  std::size_t chars;
  const char* message;
};

Bound bound_of(TextKind kind) {
  switch (kind) {
    case TextKind::Note:
      return {kMaxNoteChars, kNoteTooLongMessage};
    case TextKind::Image:
      return {kMaxImageAddressChars, kImageAddressTooLongMessage};
    // Label falls through to the return below the switch, which also gives the label bound to a
    // value outside the listed cases.
    case TextKind::Label:
      break;
  }
  return {kMaxLabelChars, kLabelTooLongMessage};
}

}  // namespace

std::size_t max_chars(TextKind kind) { return bound_of(kind).chars; }

const char* too_long_message(TextKind kind) { return bound_of(kind).message; }

bool text_fits(std::string_view text, TextKind kind) {
  const std::size_t limit = max_chars(kind);
  // Only an image text past the address bound is tested as a data URL; one that is passes here and
  // is held to its own bounds.
  if (kind == TextKind::Image && text.size() > limit && is_base64_image_data_url(text)) return true;
  // No character is shorter than a byte: a text of `limit` bytes fits
  // without counting.
  return text.size() <= limit || count_chars(text, limit) <= limit;
}

std::optional<std::string> text_bound_refusal(std::initializer_list<BoundedText> texts) {
  for (const BoundedText& t : texts) {
    if (!text_fits(t.text, t.kind)) return std::string(too_long_message(t.kind));
  }
  return std::nullopt;
}

Status check_texts(std::initializer_list<BoundedText> texts, std::string_view refusal_prefix) {
  if (auto refusal = text_bound_refusal(texts)) return Error(std::string(refusal_prefix) + *refusal);
  return {};
}

}  // namespace kv
