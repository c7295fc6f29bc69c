#include "backoffice/sign_in_throttle.h"

#include <algorithm>

namespace kv {

namespace {

// Failures counted at most: the wait stopped growing long before.
constexpr int kMaxCountedFailures = 1000;

}  // namespace

SignInThrottle::Attempt::Attempt(std::shared_ptr<SignInThrottle> owner, std::string name)
    : owner_(std::move(owner)), name_(std::move(name)) {}

SignInThrottle::Attempt::~Attempt() { end(Outcome::Neutral); }

void SignInThrottle::Attempt::end_with(int status, int failure_status) {
  end(status == 200 ? Outcome::Success : status == failure_status ? Outcome::Failure : Outcome::Neutral);
}

void SignInThrottle::Attempt::end(Outcome outcome) {
  if (ended_) return;
  ended_ = true;
  if (auto owner = owner_.lock()) owner->finish(name_, outcome);
}

std::shared_ptr<SignInThrottle> SignInThrottle::create(SignInPacing pacing, std::function<Clock::time_point()> now) {
  return std::make_shared<SignInThrottle>(pacing, std::move(now));
}

SignInThrottle::SignInThrottle(SignInPacing pacing, std::function<Clock::time_point()> now)
    : limits_(pacing), now_(std::move(now)) {}

std::chrono::milliseconds SignInThrottle::wait_after(int failures) const {
  if (failures < limits_.free_failures) return std::chrono::milliseconds(0);
  std::chrono::milliseconds wait = limits_.first_wait;
  for (int doubling = limits_.free_failures; doubling < failures && wait < limits_.max_wait; ++doubling) wait *= 2;
  return std::min(wait, limits_.max_wait);
}

SignInThrottle::Admission SignInThrottle::begin(const std::string& name) {
  std::lock_guard lock(mutex_);
  const auto now = now_();
  auto it = names_.find(name);
  if (it == names_.end()) {
    if (names_.size() >= limits_.max_names) forget_oldest_idle_name();
    it = names_.emplace(name, Entry{}).first;
  }
  Entry& entry = it->second;
  if (entry.busy) return Admission{nullptr, 1};
  if (entry.last_failure && entry.failures >= limits_.free_failures) {
    const auto allowed = *entry.last_failure + wait_after(entry.failures);
    if (now < allowed) {
      const auto left = std::chrono::ceil<std::chrono::seconds>(allowed - now).count();
      return Admission{nullptr, static_cast<int>(std::max<std::int64_t>(1, left))};
    }
  }
  entry.busy = true;
  entry.last_use = now;
  return Admission{std::make_shared<Attempt>(shared_from_this(), name), 0};
}

void SignInThrottle::finish(const std::string& name, Outcome outcome) {
  std::lock_guard lock(mutex_);
  auto it = names_.find(name);
  if (it == names_.end()) return;
  Entry& entry = it->second;
  entry.busy = false;
  if (outcome == Outcome::Success) {
    entry.failures = 0;
    entry.last_failure.reset();
  } else if (outcome == Outcome::Failure) {
    entry.failures = std::min(entry.failures + 1, kMaxCountedFailures);
    entry.last_failure = now_();
  }
  if (entry.failures == 0) names_.erase(it);
}

void SignInThrottle::forget_oldest_idle_name() {
  auto oldest = names_.end();
  for (auto it = names_.begin(); it != names_.end(); ++it) {
    const Entry& entry = it->second;
    if (entry.busy) continue;
    if (oldest == names_.end() || entry.last_use < oldest->second.last_use) oldest = it;
  }
  if (oldest != names_.end()) names_.erase(oldest);
}

}  // namespace kv
