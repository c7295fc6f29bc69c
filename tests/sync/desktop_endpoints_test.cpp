/*
 * Tests the desktop sync HTTP handlers and the settings helpers they read: route registration, the
 * members of the status report and their order, the sync log, mode and remote-address changes
 * through the config handler, the in-memory staff cookie and the manual sync handler. The fixture
 * builds an ApiState from the shared db, sync state and hub, calls the handlers directly with
 * hand-built requests and parses each reply's JSON body. Events published on the hub are read back
 * through take_events as three-text tuples, and the trigger is inspected through
 * sync_trigger.pending().
 */
#include <gtest/gtest.h>
#include "build_settings.h"

#include "shell/server/router.h"
#include "store/open_local_db.h"
#include "sync/desktop_config.h"
#include "sync/remote_url_rule.h"
#include "sync/sync_routes.h"
#include "sync/sync_settings.h"
#include "sync/sync_status.h"
#include "sync_fixture.h"

namespace kv::test {
namespace {

using Events = std::vector<std::tuple<std::string, std::string, std::string>>;

class DesktopEndpoints : public SyncFixture {
 protected:
  ApiState api() {
    ApiState s;
    s.db = db;
    s.sync = state;
    s.hub = hub;
    return s;
  }
  HttpResponse config(const json& body) {
    HttpRequest req;
    req.method = "POST";
    req.path = "/api/desktop/config";
    req.body = body;
    return post_desktop_config(api(), req);
  }
  HttpResponse status() { return get_desktop_status(api(), HttpRequest{}); }
  json body_of(const HttpResponse& r) { return json::parse(r.body); }
};

TEST_F(DesktopEndpoints, RoutesAreRegistered) {
  RouteTable table;
  register_sync_routes(table);
  EXPECT_EQ(table.match("GET", "/api/desktop/status").outcome, RouteMatch::Outcome::Found);
  EXPECT_EQ(table.match("POST", "/api/desktop/sync").outcome, RouteMatch::Outcome::Found);
  EXPECT_EQ(table.match("POST", "/api/desktop/config").outcome, RouteMatch::Outcome::Found);
  // GET on the config path finds the path but not the method.
  EXPECT_EQ(table.match("GET", "/api/desktop/config").outcome, RouteMatch::Outcome::MethodNotAllowed);
  // The config body must be a JSON object.
  auto m = table.match("POST", "/api/desktop/config");
  HttpRequest req;
  req.method = "POST";
  req.path = "/api/desktop/config";
  req.headers = {{"Content-Type", "application/json"}};
  // extract_request returns a response only when it rejects the request; a JSON array body gets
  // 422.
  auto rejected = extract_request(*m.route, req, "[1]");
  ASSERT_TRUE(rejected.has_value());
  EXPECT_EQ(rejected->status, 422);
}

TEST_F(DesktopEndpoints, FreshStoreStatusHasDeclaredMembersInOrder) {
  // A store opened as at first start (with its demo data).
  auto dir = unique_temp_dir("fresh");
  // A store opened from scratch in its own directory rather than the fixture's, so the status
  // reflects a first start.
  auto fresh = open_local_db(dir / "data");
  ASSERT_TRUE(fresh.ok()) << fresh.error().message;
  auto fresh_state = new_sync_state(*fresh, hub);
  ApiState s;
  s.sync = fresh_state;
  auto r = get_desktop_status(s, HttpRequest{});
  ASSERT_EQ(r.status, 200);
  const std::string text = r.body;
  const char* order[] = {"\"mode\"",       "\"status\"",      "\"remoteUrl\"", "\"pendingCount\"",
                         "\"lastSyncAt\"", "\"lastError\"",   "\"dbPath\"",    "\"dbSizeBytes\"",
                         "\"appVersion\"", "\"logs\""};
  // `at + 1 > pos` means each member sits at or after the previous one's position, so the members
  // come in the declared order; pos starts at 0, so the first member can be anywhere.
  std::size_t pos = 0;
  for (const char* member : order) {
    auto at = text.find(member);
    ASSERT_NE(at, std::string::npos) << member;
    EXPECT_GT(at + 1, pos) << member;
    pos = at;
  }
  json j = json::parse(text);
  EXPECT_EQ(j["mode"], "hybrid");
  // A fresh state that has run no cycle reports offline, with no last sync and no error.
  EXPECT_EQ(j["status"], "offline");
  EXPECT_TRUE(j["lastSyncAt"].is_null());
  EXPECT_TRUE(j["lastError"].is_null());
  EXPECT_EQ(j["logs"], json::array());
  EXPECT_EQ(j["appVersion"], "2.6.13");
  EXPECT_EQ(j["pendingCount"], 0);
  EXPECT_GT(j["dbSizeBytes"].get<int64_t>(), 0);
  EXPECT_EQ(j["dbPath"], fresh->db_path().string());
  // With no address stored, the report falls back to the build's web origin.
  EXPECT_EQ(j["remoteUrl"], kv::build::kWebOrigin);
  // The state is released before its directory is removed.
  fresh_state.reset();
  std::filesystem::remove_all(dir);
}

TEST_F(DesktopEndpoints, LogKeepsTheTwentyNewestNewestFirst) {
  // 25 entries go in; only the newest twenty come back, m25 first down to m6, so m1 to m5 are
  // dropped.
  for (int i = 1; i <= 25; ++i) push_sync_log(*state, "info", "m" + std::to_string(i));
  json j = body_of(status());
  ASSERT_EQ(j["logs"].size(), 20u);
  EXPECT_EQ(j["logs"][0]["message"], "m25");
  EXPECT_EQ(j["logs"][19]["message"], "m6");
  EXPECT_EQ(j["logs"][0].begin().key(), "at");
  EXPECT_EQ(j["logs"][0]["level"], "info");
}

TEST_F(DesktopEndpoints, StoredRemoteUrlIsReportedWithoutTrailingSlash) {
  // Trailing slashes are trimmed when the address is read, not only when it is saved through
  // config.
  ASSERT_TRUE(upsert_sync_meta(db, meta_key::kRemoteUrl, "https://exemplo.com.br//").ok());
  EXPECT_EQ(body_of(status())["remoteUrl"], "https://exemplo.com.br");
}

TEST_F(DesktopEndpoints, ModeTexts) {
  struct Case {
    json mode;
    std::string stored;
    std::string log;  // empty: nothing logged
  };
  // Matching is exact: only "offline" selects offline, while upper case, padding or any other text
  // gives hybrid; each text mode adds an info entry to the log, even when the mode is unchanged.
  const Case cases[] = {
      {"offline", "offline", "Modo sem internet ativado"},
      {"OFFLINE", "hybrid", "Conexão automática ativada"},
      {"hybrid", "hybrid", "Conexão automática ativada"},
      {" offline", "hybrid", "Conexão automática ativada"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode.dump());
    auto r = config({{"mode", c.mode}});
    ASSERT_EQ(r.status, 200) << r.body;
    json j = body_of(r);
    EXPECT_EQ(j["mode"], c.stored);
    EXPECT_EQ(j["logs"][0]["message"], c.log);
    EXPECT_EQ(j["logs"][0]["level"], "info");
  }
  // A number or null is treated as absent.
  ASSERT_TRUE(upsert_sync_meta(db, meta_key::kMode, "offline").ok());
  const auto before = body_of(status())["logs"].size();
  // Neither a number nor null changes the mode or adds a log entry.
  for (const json& mode : {json(1), json(nullptr)}) {
    auto j = body_of(config({{"mode", mode}}));
    EXPECT_EQ(j["mode"], "offline");
    EXPECT_EQ(j["logs"].size(), before);
  }
}

TEST_F(DesktopEndpoints, OfflineModePublishesOfflineBeforeConfigUpdatedAndWakesTheTrigger) {
  // An error state set beforehand, so the offline change can be seen to clear both the status and
  // the error.
  state->status.status = "error";
  state->status.last_error = "antes";
  auto r = config({{"mode", "offline"}});
  ASSERT_EQ(r.status, 200);
  json j = body_of(r);
  EXPECT_EQ(j["status"], "offline");
  EXPECT_TRUE(j["lastError"].is_null());
  // "offline" is published before "config_updated".
  EXPECT_EQ(take_events(), (Events{{"sync", "offline", ""}, {"sync", "config_updated", ""}}));
  // The config handler also wakes the sync trigger.
  EXPECT_TRUE(state->sync_trigger.pending());
}

TEST_F(DesktopEndpoints, EmptyObjectChangesNothingButStillAnnounces) {
  // With no members nothing is logged, yet the announcement and the wake-up still happen.
  auto r = config(json::object());
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(body_of(r)["logs"], json::array());
  EXPECT_EQ(take_events(), (Events{{"sync", "config_updated", ""}}));
  EXPECT_TRUE(state->sync_trigger.pending());
}

TEST_F(DesktopEndpoints, RemoteUrlIsNormalisedAndLogged) {
  // Surrounding blanks and trailing slashes are removed before the address is stored and logged.
  auto r = config({{"remoteUrl", "  https://novo.exemplo.com.br///  "}});
  ASSERT_EQ(r.status, 200);
  json j = body_of(r);
  EXPECT_EQ(j["remoteUrl"], "https://novo.exemplo.com.br");
  EXPECT_EQ(sync_meta_value(db, meta_key::kRemoteUrl), "https://novo.exemplo.com.br");
  EXPECT_EQ(j["logs"][0]["message"], "Servidor atualizado: https://novo.exemplo.com.br");
}

// The address is held to 200 characters as it is stored (blanks and
// trailing "/" gone): at the bound it is stored, one character past it is
// refused and nothing changes, the mode sent with it included.
TEST_F(DesktopEndpoints, RemoteUrlAtItsBoundAndOnePast) {
  const std::string head = "https://";
  auto address = [&](std::size_t chars) {
    std::string host;
    for (std::size_t i = head.size(); i < chars; ++i) host += "ç";  // two bytes, one character
    return head + host;
  };
  ASSERT_TRUE(upsert_sync_meta(db, meta_key::kMode, "hybrid").ok());
  const std::string original = remote_base_url(db);

  // The mode sent with the too-long address is not applied either.
  auto refused = config({{"mode", "offline"}, {"remoteUrl", address(201)}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"({"error":"Texto muito longo (máximo 200 caracteres)."})");
  EXPECT_EQ(remote_base_url(db), original);
  EXPECT_EQ(sync_mode(db), "hybrid");

  // The padding and trailing slashes are stripped before the bound applies, so this address counts
  // as 200 characters and passes.
  auto kept = config({{"remoteUrl", "  " + address(200) + "///  "}});
  EXPECT_EQ(kept.status, 200) << kept.body;
  EXPECT_EQ(remote_base_url(db), address(200));
}

TEST_F(DesktopEndpoints, OnlyHttpsOrLoopbackHttpIsAccepted) {
  struct Case {
    const char* url;
    bool accepted;
  };
  // https is accepted for any host, plain http only for a loopback host by name or address;
  // refused are other http hosts, including those where a loopback name sits inside another host
  // or before an "@", other schemes, an upper-case scheme, an empty host, blanks in the host and
  // text without a scheme.
  const Case cases[] = {
      {"https://app.exemplo.com.br", true},
      {"https://app.exemplo.com.br:8443/base", true},
      {"http://127.0.0.1:3000", true},
      {"http://localhost:3000/", true},
      {"http://[::1]:8080", true},
      {"http://exemplo.com.br", false},
      {"http://127.0.0.1.nip.io", false},
      {"http://localhost.exemplo.com", false},
      {"http://127.0.0.1@exemplo.com", false},
      {"ftp://exemplo.com", false},
      {"HTTPS://exemplo.com", false},
      {"https://", false},
      {"https://exem plo.com", false},
      {"exemplo.com", false},
  };
  const std::string original = remote_base_url(db);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Each case starts from the same address and hybrid mode with events drained, so a refusal can
    // be shown to change nothing.
    ASSERT_TRUE(upsert_sync_meta(db, meta_key::kRemoteUrl, original).ok());
    ASSERT_TRUE(upsert_sync_meta(db, meta_key::kMode, "hybrid").ok());
    take_events();
    auto r = config({{"mode", "offline"}, {"remoteUrl", c.url}});
    if (c.accepted) {
      EXPECT_EQ(r.status, 200);
      // Every accepted address differs from the original, so a change shows it was stored.
      EXPECT_NE(remote_base_url(db), original);
    } else {
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(r.body, R"({"error":"Use um endereço https para o servidor remoto."})");
      EXPECT_EQ(remote_base_url(db), original);
      EXPECT_EQ(sync_mode(db), "hybrid") << "a refused request changes nothing";
      EXPECT_TRUE(take_events().empty());
    }
  }
  // A blank address is no address at all.
  EXPECT_EQ(config({{"remoteUrl", "   "}}).status, 200);
}

TEST_F(DesktopEndpoints, RemoteStaffCookieLivesInMemoryAndFollowsTheAddress) {
  // The cookie is trimmed and kept only in memory; a blank value clears it.
  set_remote_staff_cookie(*state, std::string("  sid=abc  "));
  EXPECT_EQ(get_remote_staff_cookie(*state), "sid=abc");
  EXPECT_FALSE(sync_meta_value(db, meta_key::kRemoteStaffCookie).has_value()) << "never stored";
  set_remote_staff_cookie(*state, std::string("   "));
  EXPECT_FALSE(get_remote_staff_cookie(*state).has_value());

  set_remote_staff_cookie(*state, std::string("sid=abc"));
  // Saving the same address keeps it; a new address forgets it.
  ASSERT_EQ(config({{"remoteUrl", remote.base_url() + "/"}}).status, 200);
  EXPECT_EQ(get_remote_staff_cookie(*state), "sid=abc");
  ASSERT_EQ(config({{"remoteUrl", "https://outro.exemplo.com.br"}}).status, 200);
  EXPECT_FALSE(get_remote_staff_cookie(*state).has_value());
}

TEST_F(DesktopEndpoints, CookieLeftByAnOlderVersionIsDeletedAtStartUp) {
  // Values stored before the state is built: new_sync_state deletes the cookie row but loads the
  // last sync time into the status.
  ASSERT_TRUE(upsert_sync_meta(db, meta_key::kRemoteStaffCookie, "sid=velho").ok());
  ASSERT_TRUE(upsert_sync_meta(db, meta_key::kLastSyncAt, "2025-02-02T02:02:02.000Z").ok());
  auto again = new_sync_state(db, hub);
  EXPECT_FALSE(query_sync_meta(db, meta_key::kRemoteStaffCookie)->has_value());
  EXPECT_FALSE(get_remote_staff_cookie(*again).has_value());
  EXPECT_EQ(again->status.last_sync_at, "2025-02-02T02:02:02.000Z");
}

TEST_F(DesktopEndpoints, PostSyncAnswersStatusOr503) {
  // A health check answering 503 makes the manual sync answer 503 with the unreachable message.
  remote.on("GET", "/api/health", FakeReply::text(503, "fora"));
  HttpRequest req;
  auto r = post_desktop_sync(api(), req);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(body_of(r), (json{{"error", "Servidor remoto inacessível (operando 100% no banco local)."}}));
  // post_desktop_sync runs a cycle itself instead of going through the trigger.
  EXPECT_FALSE(state->sync_trigger.pending()) << "running a cycle does not wake the trigger";

  // In offline mode it answers 200 with the offline status and contacts nothing.
  ASSERT_TRUE(upsert_sync_meta(db, meta_key::kMode, "offline").ok());
  remote.clear_log();
  r = post_desktop_sync(api(), req);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(body_of(r)["status"], "offline");
  EXPECT_TRUE(remote.requests().empty());

  ASSERT_TRUE(upsert_sync_meta(db, meta_key::kMode, "hybrid").ok());
  // With health and the snapshot both answering, the cycle succeeds and the status is online.
  remote.on("GET", "/api/health", FakeReply::json(200, json::object()));
  remote.on("GET", "/api/sync", FakeReply::json(200, {{"arena", arena_json("A1")}}));
  r = post_desktop_sync(api(), req);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(body_of(r)["status"], "online");
}

TEST(RemoteSettings, DefaultsWhenKeysAreMissing) {
  auto dir = unique_temp_dir("settings");
  auto db = open_bare_store(dir);
  // Emptying sync_meta makes each helper fall back to its default.
  StoreProbe{db}.exec("DELETE FROM sync_meta");
  EXPECT_EQ(sync_mode(db), "hybrid");
  EXPECT_EQ(sync_client_id(db), "desktop-client");
  EXPECT_EQ(remote_base_url(db), kv::build::kWebOrigin);
  // The default origin carries no trailing slash.
  EXPECT_NE(remote_base_url(db).back(), '/');
  StoreProbe{db}.exec("INSERT INTO sync_meta(key, value) VALUES ('remote_url', '')");
  // An empty stored value is returned as it is, not replaced by the default.
  EXPECT_EQ(remote_base_url(db), "") << "an empty stored value is used as it is";
  // The store is closed by assigning an empty LocalDb before its directory is removed.
  db = LocalDb();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kv::test
