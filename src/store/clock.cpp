#include "store/clock.h"

#include <openssl/rand.h>

#include <mutex>
#include <stdexcept>

namespace kv {

namespace {
std::mutex g_mutex;
std::function<TimePoint()> g_clock;
std::function<void(unsigned char*, std::size_t)> g_random;
}  // namespace

TimePoint now() {
  // The test hooks are called outside the mutex so that they may read the
  // clock or draw random bytes themselves.
  std::function<TimePoint()> clock;
  {
    std::lock_guard lock(g_mutex);
    clock = g_clock;
  }
  if (clock) return clock();
  return std::chrono::time_point_cast<std::chrono::milliseconds>(Clock::now());
}

void random_bytes(unsigned char* out, std::size_t len) {
  std::function<void(unsigned char*, std::size_t)> source;
  {
    std::lock_guard lock(g_mutex);
    source = g_random;
  }
  if (source) {
    source(out, len);
    return;
  }
  if (RAND_bytes(out, static_cast<int>(len)) != 1)
    throw std::runtime_error("random source failed");
}

void set_clock_for_testing(std::function<TimePoint()> clock) {
  std::lock_guard lock(g_mutex);
  g_clock = std::move(clock);
}

void set_random_for_testing(std::function<void(unsigned char*, std::size_t)> source) {
  std::lock_guard lock(g_mutex);
  g_random = std::move(source);
}

}  // namespace kv
