// SignInThrottle: paces password guesses for one username.
//
// Names are compared as the caller passes them (trimmed and lower-cased, as
// the sign-in looks them up). After `free_failures` consecutive failures of
// a name, its next attempt is allowed `first_wait` after the last failure,
// and every further failure doubles that wait up to `max_wait`; a success
// starts the count again. The sign-in and the password change share one
// throttle, so their wrong passwords count together.
//
// Nothing ever waits on the throttle: begin() answers at once with either
// an attempt or the whole seconds (rounded up, at least 1) before the name
// may be tried again. A name has at most one attempt under way at a time
// (its check and its session write): another one meanwhile is refused with
// 1 s, so a burst is never checked side by side. An attempt is ended once
// with its outcome; one dropped unended (its request went away) ends
// neutral.
//
// Counters live in memory, in two tables, so that made-up names never push
// a staff member's count out:
// - names with an account on this store (the attempt is told so once the
//   account was read). Only the name's own success forgets its failures.
//   Only names the staff table holds get here, so the table stays as small
//   as the store's staff; `max_accounts` bounds it all the same (names of
//   removed accounts stay until tried again), the oldest failure going
//   first beyond it.
// - names without one: at most `max_names`, the name whose last failure is
//   oldest forgotten first to make room (pacing them guards no password).
// A name is kept as a keyed digest of fixed size, never as sent, so the
// tables' memory does not depend on what names are sent: a few megabytes
// at most with the default bounds.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace kv {

// How repeated failures are slowed down.
struct SignInPacing {
  int free_failures = 5;
  std::chrono::milliseconds first_wait{1000};
  std::chrono::milliseconds max_wait{30000};
  std::size_t max_names = 10000;     // names without an account remembered
  std::size_t max_accounts = 10000;  // names with an account remembered
};

class SignInThrottle : public std::enable_shared_from_this<SignInThrottle> {
 public:
  using Clock = std::chrono::steady_clock;
  // A name as the throttle keeps it.
  using Key = std::array<unsigned char, 16>;

  enum class Outcome {
    Success,  // the password was right
    Failure,  // wrong username or password
    Neutral,  // anything else, or the attempt never came to a check
  };

  // One attempt under way for a name. Ends neutral when dropped unended.
  class Attempt {
   public:
    Attempt(std::shared_ptr<SignInThrottle> owner, Key key);
    ~Attempt();
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;
    // Whether the name has an account on this store, as read before the
    // check; an attempt never told counts as one for a name without.
    void account_found(bool found) { has_account_ = found; }
    // The first call counts; later ones are ignored.
    void end(Outcome outcome);
    // Ends with what a route's answer tells: 200 a success, `failure_status`
    // a failure, anything else neutral.
    void end_with(int status, int failure_status);

   private:
    std::weak_ptr<SignInThrottle> owner_;
    Key key_;
    bool has_account_ = false;
    bool ended_ = false;
  };

  // Either an attempt, or the seconds to wait before the next one.
  struct Admission {
    std::shared_ptr<Attempt> attempt;
    int retry_after_seconds = 0;
  };

  // What the throttle holds: names remembered in each table, attempts under way.
  struct Remembered {
    std::size_t accounts = 0;
    std::size_t names_without_account = 0;
    std::size_t under_way = 0;
  };

  // Made shared (attempts keep a weak handle on it).
  static std::shared_ptr<SignInThrottle> create(SignInPacing pacing = {},
                                                std::function<Clock::time_point()> now = &Clock::now);

  Admission begin(std::string_view name);

  // The wait before the next attempt after `failures` consecutive failures.
  std::chrono::milliseconds wait_after(int failures) const;

  Remembered remembered() const;

  SignInThrottle(SignInPacing pacing, std::function<Clock::time_point()> now);
  SignInThrottle(const SignInThrottle&) = delete;
  SignInThrottle& operator=(const SignInThrottle&) = delete;

 private:
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };
  // The failures of one name, in the table of its kind, and its place in
  // that table's order of last failures (oldest first).
  struct Entry {
    int failures = 0;
    Clock::time_point last_failure{};
    std::list<Key>::iterator place;
  };
  struct Table {
    std::unordered_map<Key, Entry, KeyHash> entries;
    std::list<Key> by_last_failure;
    std::size_t bound = 0;

    Entry* find(const Key& key);
    void erase(const Key& key);
    // Records one more failure (`failures` before it) at `when`, making
    // room first when the table is full.
    void fail(const Key& key, int failures, Clock::time_point when);
  };

  Key key_of(std::string_view name) const;
  void finish(const Key& key, bool has_account, Outcome outcome);

  SignInPacing limits_;
  std::function<Clock::time_point()> now_;
  std::array<unsigned char, 32> digest_key_{};
  mutable std::mutex mutex_;
  Table accounts_;
  Table others_;
  std::unordered_set<Key, KeyHash> under_way_;
};

}  // namespace kv
