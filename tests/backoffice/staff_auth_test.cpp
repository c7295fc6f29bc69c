// /api/staff/auth: bootstrap, sign-in, sign-out, the session gate, and the
// forwarding of a sign-in to the remote service.
#include <chrono>
#include <thread>

#include "backoffice/remote_staff_login.h"
#include "backoffice_fixture.h"
#include "store/sync_meta.h"
#include "sync/sync_settings.h"

namespace kv::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Extends the backoffice fixture with two helpers: waiting for the remote staff cookie, which the
// forwarding sets after the sign-in has already answered, and switching the sync mode stored in
// sync_meta.
class StaffAuthTest : public BackofficeApiTest {
 protected:
  // The cookie in memory, polled until it equals `want` or ~5 s pass.
  std::optional<std::string> wait_for_cookie(const std::optional<std::string>& want) {
    // Comparing optionals lets a caller wait for the cookie to vanish by passing std::nullopt as
    // well as wait for a value.
    for (int i = 0; i < 250; ++i) {
      auto cookie = get_remote_staff_cookie(*sync);
      if (cookie == want) return cookie;
      std::this_thread::sleep_for(20ms);
    }
    // After the limit one more read is returned, so a failed expectation prints the value actually
    // held.
    return get_remote_staff_cookie(*sync);
  }
  // ASSERT_TRUE in a void helper only returns from the helper; the calling test keeps running
  // after a failed write.
  void set_mode(const std::string& mode) { ASSERT_TRUE(upsert_sync_meta(db, meta_key::kMode, mode).ok()); }
};

// Blank or whitespace-only names and empty passwords get 400. A wrong password, an unknown name or
// a password with a leading blank gets 401, so the password is not trimmed. An inactive account
// gets 403 only when its password is right.
TEST_F(StaffAuthTest, SignInChecksPasswordBeforeActiveFlag) {
  struct Case {
    std::string username, password;
    long status;
    const char* error;
  } cases[] = {
      {"", "8516", 400, "Informe seu usuário e senha."},
      {"   ", "8516", 400, "Informe seu usuário e senha."},
      {"dono", "", 400, "Informe seu usuário e senha."},
      {"dono", "errada", 401, "Usuário ou senha incorretos."},
      {"ninguem", "8516", 401, "Usuário ou senha incorretos."},
      {"dono", " 8516", 401, "Usuário ou senha incorretos."},
  };
  // Each row is tagged with its name and password so that a failing case can be told apart.
  for (const auto& c : cases) {
    auto r = sign_in(c.username, c.password);
    EXPECT_EQ(r.status, c.status) << c.username << "/" << c.password;
    EXPECT_EQ(r.body["error"], c.error) << c.username << "/" << c.password;
  }
  // A body with neither member gets the same 400 as blank members.
  auto empty = call("POST", "/api/staff/auth", json::object());
  EXPECT_EQ(empty.status, 400);

  exec("UPDATE staff_users SET active = 0 WHERE username = 'garcom'");
  auto inactive = sign_in("garcom");
  EXPECT_EQ(inactive.status, 403);
  EXPECT_EQ(inactive.body["error"], "Este acesso está desativado. Fale com o dono da arena.");
  // A wrong password on the inactive account still answers 401, so the active flag is consulted
  // only after the password matched.
  EXPECT_EQ(sign_in("garcom", "errada").status, 401);
  // None of the failures above opened a session, recorded an event or raised the wake counter.
  EXPECT_EQ(call("GET", "/api/staff/auth").body["user"], nullptr);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(wakes.load(), 0);
}

// An open clock entry is inserted before signing in, so the profile in the reply must carry it as
// openClock.
TEST_F(StaffAuthTest, SignInNormalisesTheUsernameAndAnswersTheProfile) {
  exec("INSERT INTO staff_time_clocks(id, arena_id, staff_user_id, clock_in_at, notes, created_at, updated_at) "
       "VALUES ('c1', ?1, ?2, '2024-05-31T10:00:00.000Z', 'manhã', '2024-05-31T10:00:00.000Z', "
       "'2024-05-31T10:00:00.000Z')",
       {arena, staff_id("dono")});
  // Blanks are trimmed and case lowered: "  Dono  " signs in as "dono" with the default password.
  auto r = sign_in("  Dono  ");
  ASSERT_EQ(r.status, 200) << r.text;
  const json user = r.body["user"];
  EXPECT_EQ(user["username"], "dono");
  EXPECT_EQ(user["role"], "DONO");
  EXPECT_EQ(user["active"], true);
  EXPECT_EQ(user["openClock"], (json{{"id", "c1"}, {"clockInAt", "2024-05-31T10:00:00.000Z"}, {"notes", "manhã"}}));
  // Notes appear only inside openClock, never as a member of the user.
  EXPECT_FALSE(user.contains("notes"));
  // The whole reply text is searched, so no key holding "password", including a hash field, may
  // appear anywhere.
  EXPECT_EQ(r.text.find("password"), std::string::npos);
  // The session is the current_staff_id row in sync_meta, and it holds the signed-in user's id.
  EXPECT_EQ(text("SELECT value FROM sync_meta WHERE key = 'current_staff_id'"), user["id"]);
  EXPECT_EQ(wakes.load(), 0);

  // Another sign-in replaces the session; a failed one leaves it.
  sign_in_ok("garcom");
  // The failed attempt leaves garcom's session in place.
  EXPECT_EQ(sign_in("dono", "errada").status, 401);
  EXPECT_EQ(call("GET", "/api/staff/auth").body["user"]["username"], "garcom");
}

// Without a session the bootstrap still names the arena and the active table with the lowest
// number, with a token for it.
TEST_F(StaffAuthTest, BootstrapDescribesTheOldestArenaAndItsFirstTable) {
  auto r = call("GET", "/api/staff/auth");
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["user"], nullptr);
  EXPECT_EQ(r.body["arena"]["id"], arena);
  EXPECT_EQ(r.body["arena"]["slug"], "quadras-jatoba");
  EXPECT_EQ(r.body["firstTableNumber"], number("SELECT MIN(number) FROM tables_map WHERE active = 1"));
  EXPECT_TRUE(r.body["firstTableToken"].is_string());

  // With no active table both table members become null rather than being left out.
  exec("UPDATE tables_map SET active = 0");
  auto none = call("GET", "/api/staff/auth");
  EXPECT_EQ(none.body["firstTableNumber"], nullptr);
  EXPECT_EQ(none.body["firstTableToken"], nullptr);
}

// A deleted demo account stays deleted: neither the bootstrap GET nor the owner's staff listing
// brings its row back.
TEST_F(StaffAuthTest, DemoAccountsAreNotRecreated) {
  exec("DELETE FROM staff_users WHERE username = 'garcom'");
  EXPECT_EQ(call("GET", "/api/staff/auth").status, 200);
  EXPECT_EQ(sign_in("garcom").status, 401);
  sign_in_ok("dono");
  EXPECT_EQ(call("GET", "/api/staff").status, 200);
  EXPECT_EQ(number("SELECT COUNT(*) FROM staff_users WHERE username = 'garcom'"), 0);
}

// Sign-out answers {"ok": true} even without a session; after a real sign-out the gate answers 401
// with the login text.
TEST_F(StaffAuthTest, SignOutAlwaysAnswersOkAndEndsTheSession) {
  EXPECT_EQ(call("DELETE", "/api/staff/auth").body, (json{{"ok", true}}));
  sign_in_ok("dono");
  auto r = call("DELETE", "/api/staff/auth");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(call("GET", "/api/staff/auth").body["user"], nullptr);
  auto gated = call("GET", "/api/staff");
  EXPECT_EQ(gated.status, 401);
  EXPECT_EQ(gated.body["error"], "Faça login para continuar.");
}

// A waiter session is refused with 403 on the owner routes but may use the clock. Switching the
// account off turns its session stale: 401 with the expiry text, while its current_staff_id row
// stays in sync_meta.
TEST_F(StaffAuthTest, GateAnswersStaleSessionsAndRolesWithTheirTexts) {
  sign_in_ok("garcom");
  for (auto [method, path] : {std::pair{"GET", "/api/staff"}, {"GET", "/api/staff/x"}, {"PATCH", "/api/staff/x"},
                              {"DELETE", "/api/staff/x"}}) {
    auto r = std::string(method) == "PATCH" ? call(method, path, json::object()) : call(method, path);
    EXPECT_EQ(r.status, 403) << method << " " << path;
    EXPECT_EQ(r.body["error"], "Sem permissão para esta ação.");
  }
  auto create = call("POST", "/api/staff", {{"name", "Ana"}, {"username", "ana"}, {"password", "1234"}});
  EXPECT_EQ(create.status, 403);
  // The clock route is open to a non-owner role, unlike the staff routes above.
  EXPECT_EQ(call("POST", "/api/staff/clock", json::object()).status, 201);

  exec("UPDATE staff_users SET active = 0 WHERE username = 'garcom'");
  EXPECT_EQ(call("GET", "/api/staff/auth").body["user"], nullptr);
  for (auto r : {call("GET", "/api/staff"), call("POST", "/api/staff/clock", json::object())}) {
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body["error"], "Sessão expirada. Entre novamente.");
  }
  EXPECT_FALSE(text("SELECT value FROM sync_meta WHERE key = 'current_staff_id'").empty());
}

// The fake remote sends three Set-Cookie headers; only the first staff cookie is kept, cut to its
// name=value pair, held in memory and never written to sync_meta.
TEST_F(StaffAuthTest, ForwardingKeepsTheFirstStaffCookieInMemoryOnly) {
  remote.on("POST", "/api/staff/auth",
            FakeReply{200,
                      {{"Set-Cookie", "other=1; Path=/"},
                       {"Set-Cookie", "kivro_staff=abc123; Path=/; HttpOnly"},
                       {"Set-Cookie", "kivro_staff=second; Path=/"}},
                      "{}"});
  auto r = sign_in(" Dono ");
  ASSERT_EQ(r.status, 200);
  ASSERT_TRUE(remote.wait_for("POST", "/api/staff/auth", 1, 5s));
  const auto sent = remote.requests_to("POST", "/api/staff/auth").front().json();
  // The forwarded body carries the normalised username ("dono", not " Dono ") with the password.
  EXPECT_EQ(sent, (json{{"username", "dono"}, {"password", kDemoPassword}}));
  EXPECT_EQ(wait_for_cookie("kivro_staff=abc123"), "kivro_staff=abc123");
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_meta WHERE key = 'remote_staff_cookie'"), 0);

  // A refused sign-in starts a new identity: the old cookie is gone at once.
  remote.on("POST", "/api/staff/auth", FakeReply{401, {{"Set-Cookie", "kivro_staff=zzz; Path=/"}}, "{}"});
  // The local sign-in answers 200 whatever the remote answers.
  EXPECT_EQ(sign_in("recepcao").status, 200);
  // The old cookie is gone as soon as the new session starts, before the remote has replied.
  EXPECT_EQ(get_remote_staff_cookie(*sync), std::nullopt);
  ASSERT_TRUE(remote.wait_for("POST", "/api/staff/auth", 2, 5s));
  // The 200 ms pause gives the refused reply time to land; its Set-Cookie must still set nothing.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(get_remote_staff_cookie(*sync), std::nullopt);
}

TEST_F(StaffAuthTest, ForwardingIsSkippedOfflineAndForUnsafeAddresses) {
  remote.on("POST", "/api/staff/auth", FakeReply{200, {{"Set-Cookie", "kivro_staff=abc123"}}, "{}"});
  // The forwarding the sign-in starts, run in place so that each setting holds for the whole call.
  auto forward = [&] { remote_staff_login(*sync, advance_staff_session(*sync), "dono", kDemoPassword); };
  set_mode("offline");
  forward();
  set_mode("hybrid");
  // Plain http to another host is refused at call time, whatever was stored.
  for (const char* url : {"http://192.0.2.1:9", "ftp://127.0.0.1", ""}) {
    ASSERT_TRUE(upsert_sync_meta(db, meta_key::kRemoteUrl, url).ok());
    forward();
  }
  // Neither the offline mode nor any of the three addresses let a request reach the fake remote.
  EXPECT_EQ(remote.count("POST", "/api/staff/auth"), 0u);
  EXPECT_EQ(get_remote_staff_cookie(*sync), std::nullopt);
  // The remote's own base with a trailing slash still reaches /api/staff/auth exactly once.
  ASSERT_TRUE(upsert_sync_meta(db, meta_key::kRemoteUrl, remote.base_url() + "/").ok());
  forward();
  EXPECT_EQ(remote.count("POST", "/api/staff/auth"), 1u);
  EXPECT_EQ(get_remote_staff_cookie(*sync), "kivro_staff=abc123");
}

// A cookie set by hand survives a wrong password and an unknown name, and is cleared by sign-out.
TEST_F(StaffAuthTest, OnlyAChangeOfSessionForgetsTheRemoteIdentity) {
  set_remote_staff_cookie(*sync, std::string("kivro_staff=anterior"));
  EXPECT_EQ(sign_in("dono", "errada").status, 401);
  EXPECT_EQ(sign_in("ninguem").status, 401);
  EXPECT_EQ(get_remote_staff_cookie(*sync), "kivro_staff=anterior") << "a failed attempt changes no session";
  EXPECT_EQ(call("DELETE", "/api/staff/auth").status, 200);
  EXPECT_EQ(get_remote_staff_cookie(*sync), std::nullopt);
}

TEST_F(StaffAuthTest, UnknownUsersCostAsMuchAsWrongPasswords) {
  // Interleaved, and fewer than five wrong passwords for the one name, so
  // that no attempt is held back by the pacing of repeated failures.
  using Clock = std::chrono::steady_clock;
  auto timed = [&](const std::string& user, const std::string& password) {
    const auto start = Clock::now();
    EXPECT_EQ(sign_in(user, password).status, 401) << user;
    return Clock::now() - start;
  };
  // Starting at the maximum lets the first std::min take the first sample; keeping the minimum of
  // four samples filters out scheduling noise.
  Clock::duration unknown = Clock::duration::max(), wrong = Clock::duration::max();
  for (int i = 0; i < 4; ++i) {
    // Each unknown name is fresh, so none of them builds up failures of its own.
    unknown = std::min(unknown, timed("ninguem" + std::to_string(i), kDemoPassword));
    wrong = std::min(wrong, timed("garcom", "errada"));
  }
  // Checking the password dominates either answer; without it an unknown
  // name answers about ten times faster.
  EXPECT_GT(unknown * 3, wrong) << "unknown " << std::chrono::duration<double, std::milli>(unknown).count()
                                << " ms, wrong password " << std::chrono::duration<double, std::milli>(wrong).count()
                                << " ms";
}

// Five failures for one name make later attempts for that name answer 429 with Retry-After: 1
// until one second after the fifth; other names are not affected, and a success clears the count.
TEST_F(StaffAuthTest, RepeatedFailuresForOneNameAreRefusedAtOnceUntilTheirTime) {
  using Clock = std::chrono::steady_clock;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(sign_in("garcom", "errada").status, 401);
  // The hold is measured from the fifth failure, so the clock is read right after it.
  const auto fifth = Clock::now();
  // Other names are not held up by it.
  EXPECT_EQ(sign_in("recepcao", "errada").status, 401);

  // The name counts lower-cased and trimmed, like the sign-in itself; even
  // the right password is refused, unchecked, before its time.
  for (const char* name : {" GARCOM ", "garcom"}) {
    // Both spellings carry the right password and are still refused, showing that the name is
    // normalised before it is counted.
    auto r = sign_in(name);
    EXPECT_EQ(r.status, 429) << name << ": " << r.text;
    EXPECT_EQ(r.body, json({{"error", "Muitas tentativas de entrada. Tente novamente em 1 s."}}));
    EXPECT_EQ(r.raw.header("retry-after"), "1");
  }
  // 50 ms past the one-second hold, to allow for scheduling.
  std::this_thread::sleep_until(fifth + 1050ms);
  auto r = sign_in("garcom");
  EXPECT_EQ(r.status, 200) << r.text;
  // A success starts the count again.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(sign_in("garcom", "errada").status, 401);
  // Five new failures after the success are again enough for a 429.
  EXPECT_EQ(sign_in("garcom").status, 429);
}

// The remote delays each reply by 600 ms. The forwarding run on the thread carries the generation
// made just before it; the sign-out in between advances the session, so its late cookie must be
// dropped.
TEST_F(StaffAuthTest, ALateForwardingAfterSignOutIsDropped) {
  remote.on("POST", "/api/staff/auth",
            FakeReply{200, {{"Set-Cookie", "kivro_staff=late"}}, "{}", std::chrono::milliseconds(600)});
  sign_in_ok("dono");
  const auto generation = advance_staff_session(*sync);
  std::thread forwarding([&] { remote_staff_login(*sync, generation, "dono", kDemoPassword); });
  // Two requests: one from the forwarding started by sign_in_ok and one from the thread.
  ASSERT_TRUE(remote.wait_for("POST", "/api/staff/auth", 2, 5s));
  EXPECT_EQ(call("DELETE", "/api/staff/auth").status, 200);
  // Joining waits for the delayed reply to arrive and be discarded.
  forwarding.join();
  EXPECT_EQ(get_remote_staff_cookie(*sync), std::nullopt);

  // The same late reply lands while its session is still current.
  const auto current = advance_staff_session(*sync);
  // Run in place, so this call itself waits 600 ms before the cookie is stored for the
  // still-current generation.
  remote_staff_login(*sync, current, "dono", kDemoPassword);
  EXPECT_EQ(get_remote_staff_cookie(*sync), "kivro_staff=late");
}

// The scripted replies are served in order: the first, for dono, is slow; the second, for garcom,
// is immediate. The slow reply arrives after garcom's cookie and must not overwrite it.
TEST_F(StaffAuthTest, TheEarlierSignInsSlowReplyNeverReplacesTheLaterOne) {
  remote.script("POST", "/api/staff/auth",
                {FakeReply{200, {{"Set-Cookie", "kivro_staff=dono"}}, "{}", std::chrono::milliseconds(800)},
                 FakeReply{200, {{"Set-Cookie", "kivro_staff=garcom"}}, "{}"}});
  sign_in_ok("dono");
  ASSERT_TRUE(remote.wait_for("POST", "/api/staff/auth", 1, 5s));
  sign_in_ok("garcom");
  EXPECT_EQ(wait_for_cookie("kivro_staff=garcom"), "kivro_staff=garcom");
  std::this_thread::sleep_for(1200ms);  // past the first reply's delay
  EXPECT_EQ(get_remote_staff_cookie(*sync), "kivro_staff=garcom");
}

// Blanks around the pair and attributes after ";" are cut. An empty value still qualifies, a tab
// inside the value is kept, a value with bytes above 0x7F is skipped for the next one, and the
// name must match case exactly.
TEST(StaffCookiePick, TakesTheFirstQualifyingPair) {
  struct Case {
    std::vector<std::string> values;
    std::optional<std::string> want;
  } cases[] = {
      {{"kivro_staff=v1; Path=/", "kivro_staff=v2"}, "kivro_staff=v1"},
      {{"kivro_staff=", "kivro_staff=v2"}, "kivro_staff="},
      {{"  kivro_staff=v1  ;x"}, "kivro_staff=v1"},
      {{"kivro_staff=\xc3\xa9", "kivro_staff=ok"}, "kivro_staff=ok"},
      {{"kivro_staff=a\tb"}, "kivro_staff=a\tb"},
      {{"Kivro_staff=v1", "session=1"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_staff_cookie(c.values), c.want);
}

}  // namespace
}  // namespace kv::test
