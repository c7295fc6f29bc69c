// The pacing of sign-ins: turns per name and the growing waits after
// repeated failures, on a clock the tests move by hand; then over HTTP, with
// short waits, the frame awaiting them without holding up anyone else.
#include "backoffice/sign_in_throttle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "backoffice_fixture.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using Clock = SignInThrottle::Clock;
using Outcome = SignInThrottle::Outcome;

class SignInThrottleTest : public ::testing::Test {
 protected:
  SignInThrottle& throttle(SignInPacing limits = {}) {
    throttle_.emplace(limits, [this] { return now_; });
    return *throttle_;
  }

  // One attempt that finds the name free: returns when it may begin, moves
  // the clock there and ends it with `outcome`.
  Clock::time_point attempt(const std::string& name, Outcome outcome) {
    std::optional<Clock::time_point> granted;
    throttle_->request_turn(name, [&](Clock::time_point at) {
      granted = at;
      return true;
    });
    EXPECT_TRUE(granted.has_value()) << name << " was not free";
    if (!granted) return now_;
    now_ = std::max(now_, *granted);
    throttle_->end_turn(name, outcome);
    return *granted;
  }
  // The wait an attempt begun now must keep after the previous one ended.
  std::chrono::milliseconds wait_of(const std::string& name, Outcome outcome) {
    const auto previous_end = now_;
    const auto at = attempt(name, outcome);
    return at <= previous_end ? 0ms : std::chrono::duration_cast<std::chrono::milliseconds>(at - previous_end);
  }

  Clock::time_point now_ = Clock::time_point{} + 24h;
  std::optional<SignInThrottle> throttle_;
};

TEST_F(SignInThrottleTest, WaitsDoubleFromTheSixthAttemptUpToThirtySeconds) {
  auto& t = throttle();
  const std::chrono::milliseconds expected[] = {0ms,    0ms,    0ms,     0ms,     0ms,     1000ms, 2000ms,
                                                4000ms, 8000ms, 16000ms, 30000ms, 30000ms, 30000ms};
  for (std::size_t i = 0; i < std::size(expected); ++i)
    EXPECT_EQ(wait_of("garcom", Outcome::Failure), expected[i]) << "attempt " << i + 1;
  EXPECT_EQ(t.wait_after(4), 0ms);
  EXPECT_EQ(t.wait_after(5), 1000ms);
  EXPECT_EQ(t.wait_after(1000), 30000ms);
}

TEST_F(SignInThrottleTest, ASuccessStartsTheCountAgainAndNamesCountApart) {
  throttle();
  for (int i = 0; i < 7; ++i) (void)attempt("garcom", Outcome::Failure);
  EXPECT_EQ(wait_of("dono", Outcome::Failure), 0ms) << "another name";
  EXPECT_EQ(wait_of("garcom", Outcome::Success), 4000ms) << "the right password waits its turn too";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(wait_of("garcom", Outcome::Failure), 0ms);
  EXPECT_EQ(wait_of("garcom", Outcome::Failure), 1000ms);
  // Attempts that never ran, or ended otherwise, neither count nor restart the wait.
  const auto sixth_end = now_;
  EXPECT_EQ(attempt("garcom", Outcome::Neutral), sixth_end + 2000ms);
  EXPECT_EQ(attempt("garcom", Outcome::Neutral), sixth_end + 2000ms);
}

TEST_F(SignInThrottleTest, AttemptsForOneNameTakeTurnsInArrivalOrder) {
  auto& t = throttle();
  std::vector<int> order;
  auto asker = [&](int id, bool present = true) {
    return [&order, id, present](Clock::time_point) {
      if (present) order.push_back(id);
      return present;
    };
  };
  t.request_turn("dono", asker(1));
  t.request_turn("dono", asker(2));
  t.request_turn("dono", asker(3, false));  // its connection closes while it waits
  t.request_turn("dono", asker(4));
  t.request_turn("garcom", asker(5));
  EXPECT_EQ(order, (std::vector<int>{1, 5}));
  t.end_turn("dono", Outcome::Failure);
  EXPECT_EQ(order, (std::vector<int>{1, 5, 2}));
  t.end_turn("dono", Outcome::Failure);
  EXPECT_EQ(order, (std::vector<int>{1, 5, 2, 4})) << "a waiter that is gone is skipped";
  t.end_turn("dono", Outcome::Success);
  t.end_turn("garcom", Outcome::Success);
  // Free again: the next asker is told at once.
  t.request_turn("dono", asker(6));
  EXPECT_EQ(order.back(), 6);
  t.end_turn("dono", Outcome::Neutral);
}

TEST_F(SignInThrottleTest, TheOldestIdleNameMakesRoomWhenTheTableIsFull) {
  throttle(SignInPacing{1, 1000ms, 30000ms, 2});
  (void)attempt("a", Outcome::Failure);
  now_ += 1s;
  (void)attempt("b", Outcome::Failure);
  now_ += 1s;
  (void)attempt("c", Outcome::Failure);  // "a" is forgotten
  EXPECT_EQ(wait_of("a", Outcome::Failure), 0ms);
  EXPECT_GT(wait_of("c", Outcome::Failure), 0ms);
}

// Over HTTP with short waits: 300 ms after the fifth failure, doubling up to 1.2 s.
class PacedSignInTest : public BackofficeApiTest {
 protected:
  void register_routes(RouteTable& table) override {
    register_backoffice_routes(table, SignInPacing{5, 300ms, 1200ms, 100});
  }
};

TEST_F(PacedSignInTest, ParallelAttemptsTakeTheirTurnsWhileEveryoneElseIsServed) {
  for (int i = 0; i < 5; ++i) ASSERT_EQ(sign_in("garcom", "errada").status, 401);
  const auto start = Clock::now();
  std::vector<std::future<Clock::time_point>> attempts;
  for (int i = 0; i < 3; ++i)
    attempts.push_back(std::async(std::launch::async, [this] {
      EXPECT_EQ(sign_in("garcom", "errada").status, 401);
      return Clock::now();
    }));

  // Meanwhile the store, other names and refusals before any check are served.
  EXPECT_EQ(call("GET", "/api/staff/auth").status, 200);
  EXPECT_EQ(sign_in("recepcao").status, 200);
  EXPECT_EQ(sign_in("garcom", "").status, 400);
  const auto pending = std::count_if(attempts.begin(), attempts.end(), [](const auto& a) {
    return a.wait_for(0ms) == std::future_status::timeout;
  });
  EXPECT_GT(pending, 0) << "the paced attempts are still waiting their turns";

  std::vector<Clock::time_point> answered;
  for (auto& a : attempts) answered.push_back(a.get());
  std::sort(answered.begin(), answered.end());
  // Each answer comes no sooner than its wait after the one before it (a few
  // milliseconds are allowed for the answers' own travel).
  EXPECT_GE(answered[0] - start, 280ms);
  EXPECT_GE(answered[1] - answered[0], 580ms);
  EXPECT_GE(answered[2] - answered[1], 1180ms) << "doubling stops at the longest wait";
}

}  // namespace
}  // namespace kv::test
