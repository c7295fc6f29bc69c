#include "store/text_limits.h"

#include "store/text_filters.h"

namespace kv {

std::size_t max_chars(TextKind kind) { return kind == TextKind::Note ? kMaxNoteChars : kMaxLabelChars; }

bool text_fits(std::string_view text, TextKind kind) {
  const std::size_t limit = max_chars(kind);
  // No character is shorter than a byte: a text of `limit` bytes fits
  // without counting.
  return text.size() <= limit || count_chars(text, limit) <= limit;
}

std::optional<std::string> text_bound_refusal(std::initializer_list<BoundedText> texts) {
  for (const BoundedText& t : texts) {
    if (!text_fits(t.text, t.kind))
      return std::string(t.kind == TextKind::Note ? kNoteTooLongMessage : kLabelTooLongMessage);
  }
  return std::nullopt;
}

Status check_texts(std::initializer_list<BoundedText> texts, std::string_view refusal_prefix) {
  if (auto refusal = text_bound_refusal(texts)) return Error(std::string(refusal_prefix) + *refusal);
  return {};
}

}  // namespace kv
