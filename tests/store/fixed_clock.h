// Test helpers that fix kv::now() and kv::random_bytes() for one scope.
#pragma once

#include <string_view>

#include "store/clock.h"
#include "store/dates.h"

namespace kv::testing {

// Replaces kv::now() with a lambda that returns t until destruction, when passing nullptr to
// set_clock_for_testing clears the override again; copying is deleted so only one destructor
// resets it.
class FixedClock {
 public:
  explicit FixedClock(TimePoint t) {
    set_clock_for_testing([t] { return t; });
  }
  // Parses RFC 3339 text and truncates it to milliseconds before delegating; the parse must
  // succeed, since its result is dereferenced directly.
  explicit FixedClock(std::string_view rfc3339)
      : FixedClock(std::chrono::time_point_cast<std::chrono::milliseconds>(
            *parse_rfc3339(rfc3339))) {}
  ~FixedClock() { set_clock_for_testing(nullptr); }
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;
};

// Every random byte is `value`.
class FixedRandom {
 public:
  explicit FixedRandom(unsigned char value) {
    set_random_for_testing([value](unsigned char* out, std::size_t len) {
      for (std::size_t i = 0; i < len; ++i) out[i] = value;
    });
  }
  ~FixedRandom() { set_random_for_testing(nullptr); }
  FixedRandom(const FixedRandom&) = delete;
  FixedRandom& operator=(const FixedRandom&) = delete;
};

}  // namespace kv::testing
