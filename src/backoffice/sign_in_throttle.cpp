/*
 * Paces guesses per name behind one mutex. begin hashes the name with a per-process key and
 * refuses it while an attempt is under way or its wait has not passed. Otherwise it records the
 * key as under way and hands out an Attempt that holds only a weak handle. Ending the attempt
 * calls finish, which clears the under-way mark and then forgets or counts failures. Each table
 * pairs its map with a list ordered by last failure, which is used to evict the oldest entry when
 * the table is full.
 */
#include "backoffice/sign_in_throttle.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kv {

namespace {

// Failures counted at most: the wait stopped growing long before.
constexpr int kMaxCountedFailures = 1000;

// The 16-byte key must be at least the digest's minimum output size for crypto_generichash to
// accept it.
static_assert(std::tuple_size_v<SignInThrottle::Key> >= crypto_generichash_BYTES_MIN);

}  // namespace

SignInThrottle::Attempt::Attempt(std::shared_ptr<SignInThrottle> owner, Key key)
    : owner_(std::move(owner)), key_(key) {}

SignInThrottle::Attempt::~Attempt() { end(Outcome::Neutral); }

void SignInThrottle::Attempt::end_with(int status, int failure_status) {
  // Callers pass their refusal status, so with 401 a 401 counts as a failure, 200 as a success,
  // and 500 or 403 as neutral.
  end(status == 200 ? Outcome::Success : status == failure_status ? Outcome::Failure : Outcome::Neutral);
}

void SignInThrottle::Attempt::end(Outcome outcome) {
  // Makes the destructor's neutral end a no-op after an explicit end.
  if (ended_) return;
  ended_ = true;
  // If the throttle is already gone, the outcome is dropped.
  if (auto owner = owner_.lock()) owner->finish(key_, has_account_, outcome);
}

std::size_t SignInThrottle::KeyHash::operator()(const Key& key) const {
  // The key is already a keyed digest: any of its bytes are as good as a hash.
  std::size_t h;
  // Takes the digest's first sizeof(size_t) bytes as the hash value.
  std::memcpy(&h, key.data(), sizeof h);
  return h;
}

SignInThrottle::Entry* SignInThrottle::Table::find(const Key& key) {
  auto it = entries.find(key);
  return it == entries.end() ? nullptr : &it->second;
}

void SignInThrottle::Table::erase(const Key& key) {
  auto it = entries.find(key);
  if (it == entries.end()) return;
  // The stored iterator erases the list node directly, with no search.
  by_last_failure.erase(it->second.place);
  entries.erase(it);
}

void SignInThrottle::Table::fail(const Key& key, int failures, Clock::time_point when) {
  Entry* entry = find(key);
  if (!entry) {
    while (!by_last_failure.empty() && entries.size() >= bound) erase(by_last_failure.front());
    entry = &entries.emplace(key, Entry{}).first->second;
    entry->place = by_last_failure.insert(by_last_failure.end(), key);
  } else {
    // splice moves the node to the back without invalidating `place`, so the stored iterator stays
    // right.
    by_last_failure.splice(by_last_failure.end(), by_last_failure, entry->place);
  }
  // Capped at 1000 so the count cannot grow without limit; the wait has long reached max_wait by
  // then.
  entry->failures = std::min(failures + 1, kMaxCountedFailures);
  entry->last_failure = when;
}

std::shared_ptr<SignInThrottle> SignInThrottle::create(SignInPacing pacing, std::function<Clock::time_point()> now) {
  return std::make_shared<SignInThrottle>(pacing, std::move(now));
}

SignInThrottle::SignInThrottle(SignInPacing pacing, std::function<Clock::time_point()> now)
    : limits_(pacing), now_(std::move(now)) {
  // libsodium must be initialised before keygen and hashing, so a failure here stops construction.
  if (sodium_init() < 0) throw std::runtime_error("libsodium indisponível");
  // A key of this process alone: nobody can make two names share a digest.
  static_assert(sizeof digest_key_ == crypto_generichash_KEYBYTES);
  crypto_generichash_keygen(digest_key_.data());
  // A bound of at least 1 keeps a zero setting from evicting everything.
  accounts_.bound = std::max<std::size_t>(1, limits_.max_accounts);
  others_.bound = std::max<std::size_t>(1, limits_.max_names);
}

SignInThrottle::Key SignInThrottle::key_of(std::string_view name) const {
  Key key;
  crypto_generichash(key.data(), key.size(), reinterpret_cast<const unsigned char*>(name.data()), name.size(),
                     digest_key_.data(), digest_key_.size());
  return key;
}

std::chrono::milliseconds SignInThrottle::wait_after(int failures) const {
  // With the defaults (5 free, 1000 ms, 30000 ms), 5 failures wait 1000 ms and 6 wait 2000 ms. At
  // 10 failures the doublings reach 32000 ms, which is cut to 30000 ms. The loop stops once
  // max_wait is reached, so 1000 failures never overflow.
  if (failures < limits_.free_failures) return std::chrono::milliseconds(0);
  std::chrono::milliseconds wait = limits_.first_wait;
  for (int doubling = limits_.free_failures; doubling < failures && wait < limits_.max_wait; ++doubling) wait *= 2;
  return std::min(wait, limits_.max_wait);
}

SignInThrottle::Admission SignInThrottle::begin(std::string_view name) {
  const Key key = key_of(name);
  std::lock_guard lock(mutex_);
  // A second attempt while one is under way waits 1 s, never running beside it.
  if (under_way_.count(key)) return Admission{nullptr, 1};
  const Entry* entry = accounts_.find(key);
  if (!entry) entry = others_.find(key);
  // Names below free_failures are never delayed.
  if (entry && entry->failures >= limits_.free_failures) {
    const auto allowed = entry->last_failure + wait_after(entry->failures);
    const auto now = now_();
    if (now < allowed) {
      // Rounded up: 1.2 s left is answered as 2 s.
      const auto left = std::chrono::ceil<std::chrono::seconds>(allowed - now).count();
      return Admission{nullptr, static_cast<int>(std::max<std::int64_t>(1, left))};
    }
  }
  under_way_.insert(key);
  // shared_from_this requires shared ownership, which create provides.
  return Admission{std::make_shared<Attempt>(shared_from_this(), key), 0};
}

void SignInThrottle::finish(const Key& key, bool has_account, Outcome outcome) {
  std::lock_guard lock(mutex_);
  // Cleared for every outcome, neutral too, so the name may be tried again.
  under_way_.erase(key);
  if (outcome == Outcome::Success) {
    // A success forgets the name in both tables.
    accounts_.erase(key);
    others_.erase(key);
  } else if (outcome == Outcome::Failure) {
    // The count follows the name into the table of what it is now (an
    // account made or removed since its last failure).
    Table& table = has_account ? accounts_ : others_;
    Table& other = has_account ? others_ : accounts_;
    int failures = 0;
    // A count left in the other table is moved over, so the failure adds to the total the name
    // already had.
    if (const Entry* entry = table.find(key)) {
      failures = entry->failures;
    } else if (const Entry* moved = other.find(key)) {
      failures = moved->failures;
      other.erase(key);
    }
    table.fail(key, failures, now_());
  }
}

SignInThrottle::Remembered SignInThrottle::remembered() const {
  std::lock_guard lock(mutex_);
  // The three sizes are read under one lock, so they describe the same moment.
  return Remembered{accounts_.entries.size(), others_.entries.size(), under_way_.size()};
}

}  // namespace kv
