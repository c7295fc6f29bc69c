// The pacing of password guesses: the waits after repeated failures and one
// attempt per name at a time, on a clock the tests move by hand, with names
// that have an account kept apart from names that have none and the tables'
// memory bounded; then over HTTP with short waits: refusals answered at once,
// never queued, attempts whose client left never checked, the checkers'
// queues bounded and apart for names with and without an account, overlong
// names refused before anything else, and the password change counted with
// the sign-in.
#include "backoffice/sign_in_throttle.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "backoffice/staff_auth.h"
#include "backoffice_fixture.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using Clock = SignInThrottle::Clock;
using Outcome = SignInThrottle::Outcome;

class SignInThrottleTest : public ::testing::Test {
 protected:
  SignInThrottle& throttle(SignInPacing limits = {}) {
    throttle_ = SignInThrottle::create(limits, [this] { return now_; });
    return *throttle_;
  }
  // One attempt begun now and ended at once; false when it was refused.
  bool attempt(const std::string& name, Outcome outcome, bool has_account = false) {
    auto admitted = throttle_->begin(name);
    if (!admitted.attempt) return false;
    admitted.attempt->account_found(has_account);
    admitted.attempt->end(outcome);
    return true;
  }
  // The seconds an attempt begun now is told to wait (0: admitted, and ended neutral).
  int refusal(const std::string& name) {
    auto admitted = throttle_->begin(name);
    return admitted.attempt ? 0 : admitted.retry_after_seconds;
  }

  Clock::time_point now_ = Clock::time_point{} + 24h;
  std::shared_ptr<SignInThrottle> throttle_;
};

TEST_F(SignInThrottleTest, WaitsDoubleFromTheSixthAttemptUpToThirtySeconds) {
  auto& t = throttle();
  // The wait before attempt i + 1, after i consecutive failures.
  const std::chrono::milliseconds expected[] = {0ms,    0ms,    0ms,     0ms,     0ms,     1000ms, 2000ms,
                                                4000ms, 8000ms, 16000ms, 30000ms, 30000ms, 30000ms};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE("attempt " + std::to_string(i + 1));
    const auto wait = expected[i];
    if (wait > 0ms) {
      const int seconds = static_cast<int>(std::chrono::ceil<std::chrono::seconds>(wait).count());
      EXPECT_EQ(refusal("garcom"), seconds) << "at once after the failure";
      now_ += wait - 1ms;
      EXPECT_EQ(refusal("garcom"), 1) << "1 ms before its time: the whole second left, rounded up";
      now_ += 1ms;
    }
    EXPECT_TRUE(attempt("garcom", Outcome::Failure)) << "allowed at its time";
  }
  EXPECT_EQ(t.wait_after(4), 0ms);
  EXPECT_EQ(t.wait_after(5), 1000ms);
  EXPECT_EQ(t.wait_after(1000), 30000ms);
}

TEST_F(SignInThrottleTest, ASuccessStartsTheCountAgainAndNamesCountApart) {
  throttle();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(attempt("garcom", Outcome::Failure));
  EXPECT_EQ(refusal("garcom"), 1);
  EXPECT_TRUE(attempt("dono", Outcome::Failure)) << "another name";
  now_ += 1s;
  EXPECT_TRUE(attempt("garcom", Outcome::Success));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(attempt("garcom", Outcome::Failure)) << i;
  EXPECT_EQ(refusal("garcom"), 1);
  // Attempts that ended otherwise neither count nor restart the wait.
  now_ += 1s;
  EXPECT_TRUE(attempt("garcom", Outcome::Failure));
  now_ += 2s;
  EXPECT_TRUE(attempt("garcom", Outcome::Neutral));
  EXPECT_TRUE(attempt("garcom", Outcome::Neutral));
  EXPECT_TRUE(attempt("garcom", Outcome::Failure));
  EXPECT_EQ(refusal("garcom"), 4);
}

TEST_F(SignInThrottleTest, OneAttemptPerNameIsUnderWayAndADroppedOneEndsNeutral) {
  auto& t = throttle();
  auto first = t.begin("dono");
  ASSERT_TRUE(first.attempt);
  auto second = t.begin("dono");
  EXPECT_FALSE(second.attempt) << "a burst is never checked side by side";
  EXPECT_EQ(second.retry_after_seconds, 1);
  EXPECT_TRUE(t.begin("garcom").attempt) << "another name is free";

  first.attempt.reset();  // its request went away unended
  auto third = t.begin("dono");
  ASSERT_TRUE(third.attempt);
  third.attempt->end(Outcome::Failure);
  third.attempt->end(Outcome::Success);  // only the first end counts
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(attempt("dono", Outcome::Failure));
  EXPECT_EQ(refusal("dono"), 1) << "five failures: the dropped attempt did not count";
}

TEST_F(SignInThrottleTest, TheOldestIdleNameMakesRoomWhenTheTableIsFull) {
  throttle(SignInPacing{1, 1000ms, 30000ms, 2});
  ASSERT_TRUE(attempt("a", Outcome::Failure));
  now_ += 10s;
  ASSERT_TRUE(attempt("b", Outcome::Failure));
  now_ += 10s;
  ASSERT_TRUE(attempt("c", Outcome::Failure));  // "a" is forgotten
  EXPECT_EQ(refusal("a"), 0);
  EXPECT_GT(refusal("c"), 0);
}

TEST_F(SignInThrottleTest, ANameWithAnAccountKeepsItsFailuresWhateverNamesWithoutOneFail) {
  throttle(SignInPacing{5, 1000ms, 30000ms, 50});
  // A staff member's name paced to 16 s.
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(attempt("garcom", Outcome::Failure, true)) << i;
    now_ += 20s;
  }
  ASSERT_TRUE(attempt("garcom", Outcome::Failure, true));
  now_ += 1s;
  // Far more names without an account than the table holds fail meanwhile.
  for (int i = 0; i < 5000; ++i) {
    ASSERT_TRUE(attempt("inventado" + std::to_string(i), Outcome::Failure)) << i;
    if (i % 100 == 0) {
      ASSERT_EQ(refusal("garcom"), 15) << "after " << i << " other names";
    }
  }
  EXPECT_EQ(refusal("garcom"), 15) << "the staff member's failures were forgotten";
  EXPECT_EQ(throttle_->remembered().accounts, 1u);
  EXPECT_EQ(throttle_->remembered().names_without_account, 50u);

  // Names without an account are the ones forgotten to make room.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(attempt("x", Outcome::Failure));
  EXPECT_EQ(refusal("x"), 1);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(attempt("y" + std::to_string(i), Outcome::Failure));
  EXPECT_EQ(refusal("x"), 0) << "a name without an account is forgotten when the table is full";

  // Only its own success starts the staff member's count again.
  now_ += 15s;
  ASSERT_TRUE(attempt("garcom", Outcome::Success, true));
  EXPECT_EQ(throttle_->remembered().accounts, 0u);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(attempt("garcom", Outcome::Failure, true)) << i;
  EXPECT_EQ(refusal("garcom"), 1);
}

TEST_F(SignInThrottleTest, FailuresFollowANameIntoTheTableOfWhatItIsNow) {
  throttle(SignInPacing{5, 1000ms, 30000ms, 3});
  // Four failures before the account existed, then one more once it does.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(attempt("nova", Outcome::Failure));
  ASSERT_TRUE(attempt("nova", Outcome::Failure, true));
  EXPECT_EQ(refusal("nova"), 1) << "the five failures count together";
  EXPECT_EQ(throttle_->remembered().accounts, 1u);
  EXPECT_EQ(throttle_->remembered().names_without_account, 0u);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(attempt("z" + std::to_string(i), Outcome::Failure));
  EXPECT_EQ(refusal("nova"), 1);
  // Its account removed, the name goes back among the ones that may be forgotten.
  now_ += 1s;
  ASSERT_TRUE(attempt("nova", Outcome::Failure));
  EXPECT_EQ(throttle_->remembered().accounts, 0u);
  EXPECT_EQ(refusal("nova"), 2);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(attempt("w" + std::to_string(i), Outcome::Failure));
  EXPECT_EQ(refusal("nova"), 0);
}

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's allocator keeps its own count.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// Heap bytes in use by the whole process (the case runs no other thread).
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

TEST_F(SignInThrottleTest, ItsMemoryStaysWithinAFewMegabytesWhateverNamesAreSent) {
  throttle();  // the bounds the program runs with
  // Names as long as a sign-in lets through, in four-byte characters.
  std::string long_name;
  for (int i = 0; i < 200; ++i) long_name += "\U0001F600";
  const std::size_t before = heap_in_use();
  for (int i = 0; i < 15000; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_TRUE(attempt(n + long_name, Outcome::Failure)) << i;
    ASSERT_TRUE(attempt(n + "conta" + long_name, Outcome::Failure, true)) << i;
  }
  const auto remembered = throttle_->remembered();
  EXPECT_EQ(remembered.names_without_account, 10000u);
  EXPECT_EQ(remembered.accounts, 10000u);
  EXPECT_EQ(remembered.under_way, 0u);
  const std::size_t grown = heap_in_use() - before;
  EXPECT_LT(grown, 4u << 20) << "20,000 names of 800 bytes took " << grown << " bytes";
}

// Over HTTP with short waits: 300 ms after the fifth failure, doubling up to
// 1.2 s; one password checker for names with an account and one for names
// without, which test routes can hold.
class PacedSignInTest : public BackofficeApiTest {
 protected:
  virtual SignInPacing pacing() { return SignInPacing{5, 300ms, 1200ms, 100}; }
  void register_routes(RouteTable& table) override {
    register_backoffice_routes(table, pacing());
    for (const bool has_account : {true, false}) {
      table.add(Route{.method = "GET",
                      .pattern = holder_path(has_account),
                      .handler = [this](const ApiState&, const HttpRequest&) {
                        std::unique_lock lock(m_);
                        ++holding_;
                        cv_.notify_all();
                        cv_.wait(lock, [&] { return open_; });
                        return HttpResponse::json(200, nlohmann::json(true));
                      },
                      .lane = sign_in_check_lane(has_account)});
    }
  }
  ServerOptions server_options() override {
    ServerOptions options;
    options.lane_sizes[Lane::Password] = LaneSize{1, 64};
    options.lane_sizes[Lane::UnknownUser] = LaneSize{1, 64};
    return options;
  }
  void TearDown() override {
    release_checker();
    BackofficeApiTest::TearDown();
  }

  static std::string holder_path(bool has_account) {
    return has_account ? "/api/test/hold-checker" : "/api/test/hold-unknown-user-checker";
  }
  // Holds the one password checker of names with an account (or of names
  // without one) until release_checker().
  void hold_checker(bool has_account = true) {
    std::unique_lock lock(m_);
    const int before = holding_;
    lock.unlock();
    held_.push_back(std::async(std::launch::async, [this, has_account] { return call("GET", holder_path(has_account)); }));
    lock.lock();
    ASSERT_TRUE(cv_.wait_for(lock, 5s, [&] { return holding_ > before; }));
  }
  void release_checker() {
    {
      std::lock_guard lock(m_);
      open_ = true;
      cv_.notify_all();
    }
    for (auto& held : held_) held.get();
    held_.clear();
  }
  // A sign-in sent on a raw connection, left waiting for its answer.
  std::unique_ptr<kvtest::RawConnection> sign_in_unanswered(const std::string& username, const std::string& password) {
    auto raw = std::make_unique<kvtest::RawConnection>(server->port());
    const std::string body = nlohmann::json{{"username", username}, {"password", password}}.dump();
    EXPECT_TRUE(raw->send("POST /api/staff/auth HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
                          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body));
    return raw;
  }
  static void expect_too_many(const ApiReply& r, int seconds) {
    EXPECT_EQ(r.status, 429) << r.text;
    const std::string n = std::to_string(seconds);
    EXPECT_EQ(r.body, nlohmann::json({{"error", "Muitas tentativas de entrada. Tente novamente em " + n + " s."}}));
    EXPECT_EQ(r.raw.header("retry-after"), n);
  }

  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
  int holding_ = 0;
  std::vector<std::future<ApiReply>> held_;
};

TEST_F(PacedSignInTest, AnAttemptBeforeItsTimeIsRefusedAtOnceUncheckedAndTheRightPasswordPassesAfterIt) {
  for (int i = 0; i < 5; ++i) ASSERT_EQ(sign_in("garcom", "errada").status, 401);
  // Even the right password is refused unchecked before its time.
  expect_too_many(sign_in("garcom"), 1);
  EXPECT_EQ(call("GET", "/api/staff/auth").body["user"], nullptr) << "the refused attempt signed nobody in";
  EXPECT_EQ(sign_in("recepcao").status, 200) << "other names are not held";
  std::this_thread::sleep_for(350ms);
  EXPECT_EQ(sign_in("garcom").status, 200);
  EXPECT_EQ(sign_in("garcom", "errada").status, 401) << "the success started the count again";
  EXPECT_EQ(sign_in("garcom", "errada").status, 401);
}

TEST_F(PacedSignInTest, ASecondAttemptWhileOneIsUnderWayIsRefusedWithOneSecond) {
  hold_checker();
  auto first = std::async(std::launch::async, [this] { return sign_in("garcom", "errada"); });
  std::this_thread::sleep_for(150ms);  // the first waits for the checker
  expect_too_many(sign_in("garcom", "outra"), 1);
  expect_too_many(sign_in("GARCOM ", "outra"), 1);
  release_checker();
  EXPECT_EQ(first.get().status, 401);
}

TEST_F(PacedSignInTest, AnAttemptWhoseClientClosedWhileWaitingForACheckerIsNeverRun) {
  // The client closes at once, or first sends more bytes (which must not
  // hide its close), or only ends its sending side.
  struct Case {
    const char* name;
    std::string trailing;
    bool half_close;
  };
  const Case cases[] = {
      {"closed", "", false},
      {"closed after a trailing byte", "x", false},
      {"closed after more bytes in pieces", "\r\nabc", false},
      {"its sending side ended", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_ = false;
    holding_ = 0;
    sign_in_ok("recepcao");
    const std::string session = text("SELECT value FROM sync_meta WHERE key = 'current_staff_id'");
    hold_checker();
    {
      auto abandoned = sign_in_unanswered("dono", kDemoPassword);
      std::this_thread::sleep_for(150ms);  // it waits for the checker
      for (char byte : c.trailing) {
        ASSERT_TRUE(abandoned->send(std::string(1, byte)));
        std::this_thread::sleep_for(20ms);
      }
      if (c.half_close) {
        ASSERT_TRUE(abandoned->shutdown_send());
        std::this_thread::sleep_for(100ms);
      }
    }  // and its client gives up
    auto after = std::async(std::launch::async, [this] { return sign_in("garcom", "errada"); });
    std::this_thread::sleep_for(100ms);
    release_checker();
    EXPECT_EQ(after.get().status, 401);  // checked after the abandoned one would have been
    EXPECT_EQ(text("SELECT value FROM sync_meta WHERE key = 'current_staff_id'"), session)
        << "an abandoned right password replaced the session";
    EXPECT_EQ(sign_in("dono").status, 200) << "the abandoned attempt left its name free";
  }
}

TEST_F(PacedSignInTest, AttemptsWaitingForACheckerAreBounded) {
  hold_checker(false);
  std::vector<std::unique_ptr<kvtest::RawConnection>> waiting;
  for (int i = 0; i < 64; ++i) waiting.push_back(sign_in_unanswered("nome" + std::to_string(i), "errada"));
  std::this_thread::sleep_for(500ms);  // all 64 reach the checkers' queue
  expect_too_many(sign_in("outro", "errada"), 1);
  waiting.clear();  // their clients give up: none is ever checked
  std::this_thread::sleep_for(200ms);
  release_checker();
  EXPECT_EQ(sign_in("garcom", "errada").status, 401) << "the queue is free again";
}

TEST_F(PacedSignInTest, FailedChecksNeverHoldTheStore) {
  sign_in_ok("garcom");
  // The store's writer is held by someone else for the whole of both checks.
  std::promise<void> hold_released;
  std::promise<void> holding;
  auto writer = std::async(std::launch::async, [&] {
    (void)db.with([&](sql::Connection&) -> Status {
      holding.set_value();
      hold_released.get_future().wait();
      return {};
    });
  });
  holding.get_future().wait();
  EXPECT_EQ(sign_in("dono", "errada").status, 401) << "a wrong password was checked under the store lock";
  EXPECT_EQ(sign_in("ninguem", "errada").status, 401) << "an unknown name was checked under the store lock";
  auto change = call("POST", "/api/staff/password/change",
                     {{"currentPassword", "errada"}, {"newPassword", "novasenha"}, {"confirmPassword", "novasenha"}});
  EXPECT_EQ(change.status, 400) << change.text;
  hold_released.set_value();
  writer.get();
}

TEST_F(PacedSignInTest, ThePasswordChangeIsPacedWithTheSignInUnderTheSameName) {
  sign_in_ok("garcom");
  const auto change = [this](const std::string& current) {
    return call("POST", "/api/staff/password/change",
                {{"currentPassword", current}, {"newPassword", "novasenha"}, {"confirmPassword", "novasenha"}});
  };
  for (int i = 0; i < 3; ++i) ASSERT_EQ(sign_in("garcom", "errada").status, 401);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(change("errada").status, 400);
  expect_too_many(change(kDemoPassword), 1);
  expect_too_many(sign_in("garcom"), 1);
  std::this_thread::sleep_for(350ms);
  ASSERT_EQ(change("errada").status, 400);
  expect_too_many(sign_in("garcom"), 1);
  std::this_thread::sleep_for(650ms);
  EXPECT_EQ(change(kDemoPassword).status, 200);
  EXPECT_EQ(sign_in("garcom", "novasenha").status, 200);
}


// The name repeated `count` times.
std::string repeated(const std::string& unit, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += unit;
  return out;
}

TEST_F(PacedSignInTest, AUsernameOverTwoHundredCharactersIsRefusedBeforeAnythingElse) {
  // Nothing can be checked meanwhile: a refusal that comes at once was not checked.
  hold_checker(true);
  hold_checker(false);
  const std::string refusal = nlohmann::json({{"error", "Texto muito longo (máximo 200 caracteres)."}}).dump();
  struct Case {
    const char* what;
    std::string username;
    std::string password;
  };
  const Case cases[] = {
      {"201 letters", std::string(201, 'a'), "errada"},
      {"201 two-byte letters", repeated("ç", 201), "errada"},
      {"the name of a staff member behind 201 blanks", std::string(197, ' ') + "dono", kDemoPassword},
      {"201 blanks", std::string(201, ' '), "errada"},
      {"201 letters without a password", std::string(201, 'a'), ""},
  };
  for (const Case& c : cases) {
    // Sent again and again, it is never counted either.
    for (int i = 0; i < 7; ++i) {
      SCOPED_TRACE(std::string(c.what) + ", attempt " + std::to_string(i + 1));
      auto raw = sign_in_unanswered(c.username, c.password);
      ASSERT_TRUE(raw->read_until(refusal, 3000)) << raw->received();
      EXPECT_EQ(raw->received().rfind("HTTP/1.1 400 ", 0), 0u) << raw->received();
    }
  }
  // 200 characters, counted as characters, go on to the check.
  auto at_the_bound = sign_in_unanswered(repeated("ç", 200), "errada");
  release_checker();
  EXPECT_TRUE(at_the_bound->read_until("Usuário ou senha incorretos.", 5000)) << at_the_bound->received();
  EXPECT_EQ(at_the_bound->received().rfind("HTTP/1.1 401 ", 0), 0u) << at_the_bound->received();
  for (int i = 0; i < 4; ++i) ASSERT_EQ(sign_in(repeated("ç", 200), "errada").status, 401);
  expect_too_many(sign_in(repeated("ç", 200), "errada"), 1);
  EXPECT_EQ(call("GET", "/api/staff/auth").body["user"], nullptr) << "somebody was signed in";
}

TEST_F(PacedSignInTest, AStaffMemberSignsInWhileTheCheckersOfUnknownNamesAreFull) {
  hold_checker(false);
  std::vector<std::unique_ptr<kvtest::RawConnection>> waiting;
  for (int i = 0; i < 64; ++i) waiting.push_back(sign_in_unanswered("inventado" + std::to_string(i), "errada"));
  std::this_thread::sleep_for(500ms);  // all 64 reach the unknown names' queue
  expect_too_many(sign_in("mais-um", "errada"), 1);
  // The names with an account are checked all the same, right or wrong.
  EXPECT_EQ(sign_in("dono", "errada").status, 401);
  const auto signed_in = sign_in("garcom");
  EXPECT_EQ(signed_in.status, 200) << signed_in.text;
  const auto change = call("POST", "/api/staff/password/change",
                           {{"currentPassword", "errada"}, {"newPassword", "novasenha"}, {"confirmPassword", "novasenha"}});
  EXPECT_EQ(change.status, 400) << change.text;
  waiting.clear();
}

// A table of only eight names without an account, and a wait of 20 s from
// the fifth failure: longer than any case here runs.
class CrowdedSignInTest : public PacedSignInTest {
 protected:
  SignInPacing pacing() override { return SignInPacing{5, 20000ms, 20000ms, 8}; }
};

TEST_F(CrowdedSignInTest, APacedStaffMemberStaysPacedWhileManyUnknownNamesFail) {
  for (int i = 0; i < 5; ++i) ASSERT_EQ(sign_in("garcom", "errada").status, 401);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(sign_in("inventado", "errada").status, 401);
  const ApiReply paced = sign_in("garcom");
  ASSERT_EQ(paced.status, 429) << paced.text;
  ASSERT_EQ(sign_in("inventado", "errada").status, 429);
  // Twice as many new names as the table holds.
  for (int i = 0; i < 16; ++i) ASSERT_EQ(sign_in("novo" + std::to_string(i), "errada").status, 401) << i;
  const ApiReply still = sign_in("garcom");
  EXPECT_EQ(still.status, 429) << "the staff member's failures were forgotten: " << still.text;
  EXPECT_EQ(sign_in("inventado", "errada").status, 401) << "a name without an account makes room";
}

}  // namespace
}  // namespace kv::test
