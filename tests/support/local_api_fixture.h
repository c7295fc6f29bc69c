// LocalApiFixture: a fresh demo store served over real HTTP on loopback.
//
// Opens a new store in a private folder (schema, migrations, demo seed, as
// the program does; or what lay_out_store left there, upgraded), builds the sync state with the remote pointed at a
// FakeRemote of its own (offline until a test says otherwise is up to the
// test: set the mode in sync_meta), and serves the routes a test registers on
// a LocalServer bound to a free loopback port. call() speaks JSON and gives
// the status and the parsed body. events() drains what the hub published.
//
// Header-only; the test program links kv_server, kv_sync, kv_test_support
// and libcurl.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/http_test_client.h"
#include "shell/realtime/realtime_hub.h"
#include "shell/server/api_state.h"
#include "shell/server/local_server.h"
#include "shell/server/router.h"
#include "store/local_db.h"
#include "store/open_local_db.h"
#include "store/sqlite.h"
#include "store/sync_meta.h"
#include "support/fake_remote.h"
#include "sync/sync_state.h"

namespace kv::test {

struct ApiReply {
  long status = 0;
  nlohmann::json body;  // null when the answer was not JSON
  std::string text;     // the raw body
  kvtest::Reply raw;
};

class LocalApiFixture : public ::testing::Test {
 protected:
  // Registers the routes under test; called once by SetUp.
  virtual void register_routes(RouteTable& table) = 0;
  // The server's options (lane sizes a case needs).
  virtual ServerOptions server_options() { return {}; }
  // Lays out the store's folder before the store is opened there (a store
  // written by an older program, say); the folder does not exist yet.
  virtual void lay_out_store(const std::filesystem::path& dir) {}

  void SetUp() override {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("kv-api-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir_);
    lay_out_store(dir_);
    if (HasFatalFailure()) return;
    LocalDbOptions options;
    options.demo_staff_password = "8516";
    auto opened = open_local_db(dir_, options);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    db = *opened;
    hub = create_realtime_hub();
    sub = hub->subscribe();
    sync = new_sync_state(db, hub);
    sync->http.request_timeout = std::chrono::milliseconds(3000);
    sync->http.connect_timeout = std::chrono::milliseconds(1000);
    sync->health_timeout = std::chrono::milliseconds(1000);
    ASSERT_TRUE(upsert_sync_meta(db, meta_key::kRemoteUrl, remote.base_url()).ok());

    RouteTable table;
    register_routes(table);
    auto bound = LocalServer::bind(0, server_options());
    ASSERT_TRUE(bound.ok()) << bound.error().message;
    server = std::move(*bound);
    ApiState state;
    state.db = db;
    state.sync = sync;
    state.hub = hub;
    state.wake_sync = [this] { ++wakes; };
    server->start(std::move(table), std::move(state));
  }

  void TearDown() override {
    if (server) server->stop();
    server.reset();
    remote.stop();
    sub.reset();
    sync.reset();
    db = LocalDb();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A JSON request; a null body sends none.
  ApiReply call(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr,
                std::vector<std::string> headers = {}) {
    kvtest::RequestOptions opts;
    if (!body.is_null()) {
      opts.body = body.dump();
      headers.push_back("Content-Type: application/json");
    }
    opts.headers = std::move(headers);
    ApiReply out;
    out.raw = kvtest::request(method, server->local_url() + path, opts);
    out.status = out.raw.status;
    out.text = out.raw.body;
    out.body = nlohmann::json::parse(out.text, nullptr, false);
    if (out.body.is_discarded()) out.body = nullptr;
    return out;
  }

  // Runs SQL on the store (outside any operation), failing the test on error.
  void exec(const std::string& text, const std::vector<sql::Param>& params = {}) {
    auto r = db.with([&](sql::Connection& c) -> Result<int64_t> { return c.execute(text, params); });
    ASSERT_TRUE(r.ok()) << text << ": " << r.error().message;
  }

  // (channel, action, id or "") of every event published since the last call.
  std::vector<std::tuple<std::string, std::string, std::string>> events() {
    std::vector<std::tuple<std::string, std::string, std::string>> out;
    for (const auto& e : sub->take()) out.emplace_back(e->event.channel, e->event.action, e->event.id.value_or(""));
    return out;
  }

  std::filesystem::path dir_;
  LocalDb db;
  std::shared_ptr<RealtimeHub> hub;
  std::unique_ptr<RealtimeSubscription> sub;
  std::shared_ptr<SyncState> sync;
  FakeRemote remote;
  std::unique_ptr<LocalServer> server;
  std::atomic<int> wakes{0};
};

}  // namespace kv::test
