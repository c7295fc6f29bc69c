// SignInThrottle: paces repeated failed sign-ins for one username.
//
// Attempts are grouped by name (the caller passes it trimmed and lower-cased,
// as the sign-in looks it up) and take turns: one attempt per name is under
// way at a time, the others wait in arrival order. After `free_failures`
// consecutive failures of a name, its next attempt may begin no sooner than
// `first_wait` after the previous attempt ended, and every further failure
// doubles that wait up to `max_wait`; a success starts the count again.
//
// The throttle only says when a turn may begin; the caller waits for that
// moment itself without holding a thread (the server frame does it with a
// timer). Counters live in memory; at most `max_names` names are remembered,
// the idle name whose last attempt is oldest making room for a new one.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace kv {

// How repeated failures are slowed down.
struct SignInPacing {
  int free_failures = 5;
  std::chrono::milliseconds first_wait{1000};
  std::chrono::milliseconds max_wait{30000};
  std::size_t max_names = 10000;
};

class SignInThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Outcome {
    Success,  // signed in
    Failure,  // wrong username or password
    Neutral,  // anything else, or the attempt never ran
  };

  // Told, once, that the asker's turn has come and when its attempt may
  // begin. It only hands the news on and never blocks; it answers false when
  // the asker is gone, and the turn then passes on at once.
  using Granted = std::function<bool(Clock::time_point not_before)>;

  explicit SignInThrottle(SignInPacing pacing = {}, std::function<Clock::time_point()> now = &Clock::now);
  SignInThrottle(const SignInThrottle&) = delete;
  SignInThrottle& operator=(const SignInThrottle&) = delete;

  // Asks for the name's turn; `granted` runs at once on this thread when the
  // name is free, else later on the thread that ends the turn before it.
  void request_turn(const std::string& name, Granted granted);
  // Ends a turn that was taken (granted answered true), with its outcome.
  void end_turn(const std::string& name, Outcome outcome);

  // The wait before the next attempt after `failures` consecutive failures.
  std::chrono::milliseconds wait_after(int failures) const;

 private:
  struct Entry {
    int failures = 0;
    std::optional<Clock::time_point> last_end;
    bool busy = false;
    std::deque<Granted> waiting;
  };

  Clock::time_point not_before(const Entry& entry) const;
  // Makes room for one more name when the table is full.
  void forget_oldest_idle_name();
  // Gives the name's turn to its next waiter that is still there, or frees it.
  // Called with the lock held; lets it go to tell the waiter.
  void hand_on(std::unique_lock<std::mutex>& lock, const std::string& name);

  SignInPacing limits_;
  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> names_;
};

}  // namespace kv
