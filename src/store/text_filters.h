// Character filters for texts taken from requests and records.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv {

// The run of ASCII digits at the start of the text.
std::string take_leading_digits(std::string_view text);

// The first `n` ASCII letters and digits of the text, others skipped.
std::string take_alphanumeric(std::string_view text, std::size_t n);

// The first `n` characters (Unicode scalar values, not bytes). A byte that
// does not start a valid UTF-8 sequence counts as one character.
std::string take_chars(std::string_view text, std::size_t n);

// The number of characters (Unicode scalar values, not bytes), counted as
// take_chars counts them, stopping once it passes `limit`.
std::size_t count_chars(std::string_view text, std::size_t limit = static_cast<std::size_t>(-1));

// Every ASCII digit of the text, in order.
std::string keep_digits(std::string_view text);

}  // namespace kv
