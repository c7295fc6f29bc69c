// The remote staff identity across sign-in and the payment routes: the
// cookie the sign-in forwarding brings back belongs to one local session at
// one remote address, and only to that pair is it ever sent.
#include <chrono>
#include <thread>

#include "backoffice_fixture.h"
#include "orders/pos_routes.h"
#include "sync/desktop_config.h"
#include "sync/sync_cycle.h"
#include "sync/sync_settings.h"

namespace kv::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kCancelPath = "/api/mercadopago/charges/ch-1";

class RemoteIdentityTest : public BackofficeApiTest {
 protected:
  void register_routes(RouteTable& table) override {
    BackofficeApiTest::register_routes(table);
    register_pos_routes(table);
  }

  // Polls the cookie until it equals `want` or ~5 s pass.
  std::optional<std::string> wait_for_cookie(const std::optional<std::string>& want) {
    for (int i = 0; i < 250; ++i) {
      if (get_remote_staff_cookie(*sync) == want) break;
      std::this_thread::sleep_for(20ms);
    }
    return get_remote_staff_cookie(*sync);
  }

  // A Pix cancel through the local route: it carries the staff cookie, when
  // there is one, to whatever remote is configured.
  ApiReply cancel_charge() { return call("DELETE", kCancelPath); }

  // A snapshot of the arena as the store holds it, its staff with the
  // changes a case makes: `deactivate` inactive, `remove` left out.
  json staff_snapshot(const std::string& deactivate = "", const std::string& remove = "") {
    json users = json::array();
    auto read = db.with([&](sql::Connection& conn) -> Status {
      KV_ASSIGN(auto st, conn.prepare("SELECT id, name, username, password_hash, role, active, created_at, "
                                      "updated_at FROM staff_users WHERE arena_id = ?1"));
      return st.for_each({arena}, [&](const sql::Row& row) -> Status {
        auto column = [&](int i) {
          auto value = row.get<std::string>(i);
          return value ? *value : std::string();
        };
        const std::string username = column(2);
        if (username == remove) return {};
        auto active = row.get<int64_t>(5);
        users.push_back({{"id", column(0)},
                         {"arenaId", arena},
                         {"name", column(1)},
                         {"username", username},
                         {"passwordHash", column(3)},
                         {"role", column(4)},
                         {"active", active && *active == 1 && username != deactivate},
                         {"createdAt", column(6)},
                         {"updatedAt", column(7)}});
        return {};
      });
    });
    EXPECT_TRUE(read.ok()) << read.error().message;
    return {{"arena", {{"id", arena}, {"name", "Arena"}}}, {"staffUsers", users}};
  }

  static std::vector<std::string> cookies_sent(const FakeRemote& to) {
    std::vector<std::string> out;
    for (const auto& r : to.requests())
      if (r.has_header("Cookie")) out.push_back(r.header("Cookie"));
    return out;
  }
};

TEST_F(RemoteIdentityTest, ACookieFromTheOldRemoteNeverReachesTheNewOne) {
  FakeRemote other;
  other.on("GET", "/api/health", FakeReply::text(503, "fora"));
  other.on("DELETE", kCancelPath, FakeReply::json(200, {{"ok", true}}));
  // The forwarding is still waiting on the first remote when the address changes.
  remote.on("POST", "/api/staff/auth",
            FakeReply{200, {{"Set-Cookie", "kivro_staff=issued-by-A; Path=/"}}, "{}", 800ms});
  sign_in_ok("dono");
  ASSERT_TRUE(remote.wait_for("POST", "/api/staff/auth", 1, 5s));
  ASSERT_TRUE(apply_desktop_config(*sync, std::nullopt, other.base_url()).ok());
  std::this_thread::sleep_for(1300ms);  // the first remote has answered by now

  auto r = cancel_charge();
  EXPECT_EQ(r.status, 401) << r.text;
  EXPECT_EQ(r.body["error"], "Saia e entre novamente no aplicativo para cancelar o Pix pelo Mercado Pago.");
  EXPECT_TRUE(cookies_sent(other).empty());
  EXPECT_EQ(get_remote_staff_cookie(*sync), std::nullopt);
  other.stop();
}

TEST_F(RemoteIdentityTest, ChangingTheModeEndsTheRemoteIdentityToo) {
  remote.on("POST", "/api/staff/auth", FakeReply{200, {{"Set-Cookie", "kivro_staff=do-dono"}}, "{}", 800ms});
  sign_in_ok("dono");
  ASSERT_TRUE(remote.wait_for("POST", "/api/staff/auth", 1, 5s));
  ASSERT_TRUE(apply_desktop_config(*sync, std::string("offline"), std::nullopt).ok());
  ASSERT_TRUE(apply_desktop_config(*sync, std::string("hybrid"), std::nullopt).ok());
  std::this_thread::sleep_for(1300ms);
  EXPECT_EQ(get_remote_staff_cookie(*sync), std::nullopt);
}

TEST_F(RemoteIdentityTest, AWrongPasswordLeavesTheSignedInUsersIdentity) {
  remote.on("POST", "/api/staff/auth", FakeReply{200, {{"Set-Cookie", "kivro_staff=do-dono"}}, "{}"});
  remote.on("GET", "/api/health", FakeReply::text(503, "fora"));
  remote.on("DELETE", kCancelPath, FakeReply::json(200, {{"ok", true}}));
  sign_in_ok("dono");
  ASSERT_EQ(wait_for_cookie("kivro_staff=do-dono"), "kivro_staff=do-dono");

  // Someone else mistypes at the shared sign-in screen.
  for (const auto& [user, password] : {std::pair{"garcom", "errada"}, {"ninguem", "8516"}, {"dono", "errada"}})
    EXPECT_EQ(sign_in(user, password).status, 401) << user;
  exec("UPDATE staff_users SET active = 0 WHERE username = 'cozinha'");
  EXPECT_EQ(sign_in("cozinha").status, 403);
  EXPECT_EQ(call("GET", "/api/staff/auth").body["user"]["username"], "dono");

  auto r = cancel_charge();
  EXPECT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(cookies_sent(remote), std::vector<std::string>{"kivro_staff=do-dono"});
  EXPECT_EQ(remote.count("POST", "/api/staff/auth"), 1u) << "a failed attempt forwards nothing";

  // Signing out ends it.
  EXPECT_EQ(call("DELETE", "/api/staff/auth").status, 200);
  EXPECT_EQ(get_remote_staff_cookie(*sync), std::nullopt);
}

TEST_F(RemoteIdentityTest, APullThatDeactivatesOrRemovesTheSignedInUserEndsTheirRemoteIdentity) {
  remote.on("POST", "/api/staff/auth", FakeReply{200, {{"Set-Cookie", "kivro_staff=do-dono"}}, "{}"});
  remote.on("GET", "/api/health", FakeReply::json(200, {{"status", "ok"}}));
  remote.on("DELETE", kCancelPath, FakeReply::json(200, {{"ok", true}}));
  exec("DELETE FROM sync_outbox");  // nothing local protects the staff rows from the pull

  struct Case {
    const char* name;
    std::string deactivate, remove;
  };
  for (const Case& c : {Case{"deactivated", "dono", ""}, Case{"removed", "", "dono"}}) {
    SCOPED_TRACE(c.name);
    exec("UPDATE staff_users SET active = 1");
    sign_in_ok("dono");
    ASSERT_EQ(wait_for_cookie("kivro_staff=do-dono"), "kivro_staff=do-dono");

    // A pull that leaves the user as they are keeps their identity.
    remote.on("GET", "/api/sync", FakeReply::json(200, staff_snapshot()));
    ASSERT_TRUE(run_sync_cycle(*sync).ok());
    remote.clear_log();
    auto kept = cancel_charge();
    EXPECT_EQ(kept.status, 200) << kept.text;
    EXPECT_EQ(cookies_sent(remote), std::vector<std::string>{"kivro_staff=do-dono"});

    remote.on("GET", "/api/sync", FakeReply::json(200, staff_snapshot(c.deactivate, c.remove)));
    ASSERT_TRUE(run_sync_cycle(*sync).ok());
    remote.clear_log();
    auto r = cancel_charge();
    EXPECT_EQ(r.status, 401) << r.text;
    EXPECT_EQ(r.body["error"], "Saia e entre novamente no aplicativo para cancelar o Pix pelo Mercado Pago.");
    EXPECT_TRUE(cookies_sent(remote).empty());
    EXPECT_EQ(get_remote_staff_cookie(*sync), std::nullopt);
    // The local session stays, stale, until someone signs in or out.
    EXPECT_TRUE(call("GET", "/api/staff/auth").body["user"].is_null());
    EXPECT_EQ(call("POST", "/api/staff/clock", json::object()).body["error"], "Sessão expirada. Entre novamente.");
  }
}

}  // namespace
}  // namespace kv::test
