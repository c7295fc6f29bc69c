#include "backoffice/sign_in_throttle.h"

#include <algorithm>

namespace kv {

namespace {

// Failures counted at most: the wait stopped growing long before.
constexpr int kMaxCountedFailures = 1000;

}  // namespace

SignInThrottle::SignInThrottle(SignInPacing pacing, std::function<Clock::time_point()> now)
    : limits_(pacing), now_(std::move(now)) {}

std::chrono::milliseconds SignInThrottle::wait_after(int failures) const {
  if (failures < limits_.free_failures) return std::chrono::milliseconds(0);
  std::chrono::milliseconds wait = limits_.first_wait;
  for (int doubling = limits_.free_failures; doubling < failures && wait < limits_.max_wait; ++doubling) wait *= 2;
  return std::min(wait, limits_.max_wait);
}

SignInThrottle::Clock::time_point SignInThrottle::not_before(const Entry& entry) const {
  if (!entry.last_end || entry.failures < limits_.free_failures) return Clock::time_point::min();
  return *entry.last_end + wait_after(entry.failures);
}

void SignInThrottle::request_turn(const std::string& name, Granted granted) {
  std::unique_lock lock(mutex_);
  auto it = names_.find(name);
  if (it == names_.end()) {
    if (names_.size() >= limits_.max_names) forget_oldest_idle_name();
    it = names_.emplace(name, Entry{}).first;
  }
  Entry& entry = it->second;
  if (entry.busy) {
    entry.waiting.push_back(std::move(granted));
    return;
  }
  entry.busy = true;
  const auto at = not_before(entry);
  lock.unlock();
  const bool taken = granted(at);
  granted = nullptr;
  if (taken) return;
  lock.lock();
  hand_on(lock, name);
}

void SignInThrottle::end_turn(const std::string& name, Outcome outcome) {
  std::unique_lock lock(mutex_);
  auto it = names_.find(name);
  if (it == names_.end()) return;
  Entry& entry = it->second;
  if (outcome == Outcome::Success) {
    entry.failures = 0;
    entry.last_end = now_();
  } else if (outcome == Outcome::Failure) {
    entry.failures = std::min(entry.failures + 1, kMaxCountedFailures);
    entry.last_end = now_();
  }
  hand_on(lock, name);
}

void SignInThrottle::hand_on(std::unique_lock<std::mutex>& lock, const std::string& name) {
  for (;;) {
    auto it = names_.find(name);
    if (it == names_.end()) return;
    Entry& entry = it->second;
    if (entry.waiting.empty()) {
      entry.busy = false;
      if (entry.failures == 0) names_.erase(it);
      return;
    }
    Granted next = std::move(entry.waiting.front());
    entry.waiting.pop_front();
    const auto at = not_before(entry);
    // The waiter is told without the lock; the name stays busy meanwhile.
    lock.unlock();
    const bool taken = next(at);
    next = nullptr;
    lock.lock();
    if (taken) return;
  }
}

void SignInThrottle::forget_oldest_idle_name() {
  auto oldest = names_.end();
  for (auto it = names_.begin(); it != names_.end(); ++it) {
    const Entry& entry = it->second;
    if (entry.busy || !entry.waiting.empty()) continue;
    if (oldest == names_.end() || entry.last_end < oldest->second.last_end) oldest = it;
  }
  if (oldest != names_.end()) names_.erase(oldest);
}

}  // namespace kv
