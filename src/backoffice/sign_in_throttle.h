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
// neutral. Counters live in memory; at most `max_names` names are
// remembered, the idle name whose last attempt is oldest making room.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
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

class SignInThrottle : public std::enable_shared_from_this<SignInThrottle> {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Outcome {
    Success,  // the password was right
    Failure,  // wrong username or password
    Neutral,  // anything else, or the attempt never came to a check
  };

  // One attempt under way for a name. Ends neutral when dropped unended.
  class Attempt {
   public:
    Attempt(std::shared_ptr<SignInThrottle> owner, std::string name);
    ~Attempt();
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;
    // The first call counts; later ones are ignored.
    void end(Outcome outcome);
    // Ends with what a route's answer tells: 200 a success, `failure_status`
    // a failure, anything else neutral.
    void end_with(int status, int failure_status);
    const std::string& name() const { return name_; }

   private:
    std::weak_ptr<SignInThrottle> owner_;
    std::string name_;
    bool ended_ = false;
  };

  // Either an attempt, or the seconds to wait before the next one.
  struct Admission {
    std::shared_ptr<Attempt> attempt;
    int retry_after_seconds = 0;
  };

  // Made shared (attempts keep a weak handle on it).
  static std::shared_ptr<SignInThrottle> create(SignInPacing pacing = {},
                                                std::function<Clock::time_point()> now = &Clock::now);

  Admission begin(const std::string& name);

  // The wait before the next attempt after `failures` consecutive failures.
  std::chrono::milliseconds wait_after(int failures) const;

  SignInThrottle(SignInPacing pacing, std::function<Clock::time_point()> now);
  SignInThrottle(const SignInThrottle&) = delete;
  SignInThrottle& operator=(const SignInThrottle&) = delete;

 private:
  struct Entry {
    int failures = 0;
    std::optional<Clock::time_point> last_failure;
    Clock::time_point last_use{};
    bool busy = false;
  };

  void finish(const std::string& name, Outcome outcome);
  // Makes room for one more name when the table is full.
  void forget_oldest_idle_name();

  SignInPacing limits_;
  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> names_;
};

}  // namespace kv
