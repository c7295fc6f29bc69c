// The longest free-text note the local API accepts on a line, a comanda, a
// booking or a financial entry.
//
// Notes are counted in characters (Unicode scalar values), not bytes. Rows
// pulled from the remote service are kept as they come; only what arrives
// through the local API is refused, before anything is written.
#pragma once

#include <cstddef>
#include <string_view>

#include "store/result.h"
#include "store/text_filters.h"

namespace kv {

inline constexpr std::size_t kMaxNoteChars = 1000;
inline constexpr const char* kNoteTooLongMessage = "Observação muito longa (máximo 1000 caracteres).";
inline constexpr const char* kNoteTooLongText = "BAD:Observação muito longa (máximo 1000 caracteres).";

inline bool note_fits(std::string_view note) {
  return note.size() <= kMaxNoteChars || count_chars(note, kMaxNoteChars) <= kMaxNoteChars;
}

// Nothing when the note fits, else the refusal.
inline Status check_note(std::string_view note) {
  if (!note_fits(note)) return Error(kNoteTooLongText);
  return {};
}

}  // namespace kv
