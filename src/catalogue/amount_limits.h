// The range of money and stock amounts the catalogue accepts.
//
// Cents, stock quantities and stock deltas are signed 64-bit integers in the
// store, but any value beyond ±10^12 is refused before it is written, so that
// sums and products of amounts (a court's rate times hours, the total of a
// booking's slots, a stock increment) can never overflow.
#pragma once

#include <cstdint>
#include <optional>

#include "store/result.h"

namespace kv {

inline constexpr std::int64_t kMaxAmount = 1'000'000'000'000;
inline constexpr const char* kAmountOutOfRangeMessage = "Valor numérico fora do limite permitido.";
inline constexpr const char* kAmountOutOfRangeText = "BAD:Valor numérico fora do limite permitido.";

inline bool amount_in_range(std::int64_t value) { return value >= -kMaxAmount && value <= kMaxAmount; }

// The value when it is absent or in range, else the refusal.
inline Status check_amount(const std::optional<std::int64_t>& value) {
  if (value && !amount_in_range(*value)) return Error(kAmountOutOfRangeText);
  return {};
}

// a + b when the result stays in range, else the refusal.
inline Result<std::int64_t> add_amounts(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum) || !amount_in_range(sum)) return Error(kAmountOutOfRangeText);
  return sum;
}

}  // namespace kv
