// The process clock and random source, replaceable by tests.
//
// Every "now" of the program comes from kv::now(); every random byte from
// kv::random_bytes() (the operating system's generator through OpenSSL).
// Tests fix either with the setters and restore them by passing nullptr.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace kv {

using Clock = std::chrono::system_clock;
using TimePoint = std::chrono::time_point<Clock, std::chrono::milliseconds>;

TimePoint now();
void random_bytes(unsigned char* out, std::size_t len);

void set_clock_for_testing(std::function<TimePoint()> clock);
void set_random_for_testing(std::function<void(unsigned char*, std::size_t)> source);

}  // namespace kv
