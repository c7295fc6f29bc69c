// A DesktopApp over a fake platform, a real store in a temporary folder and
// an update state whose updater is a fake; calls go through the same entry a
// page's call takes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <string>

#include "fake_platform.h"
#include "shell/desktop/desktop_app.h"
#include "shell/desktop/desktop_shell.h"
#include "shell/desktop/page_calls.h"
#include "store/open_local_db.h"

namespace kv::testing {

// Holds one reply as it arrived: the ok flag and the raw JSON text. value() parses that text on
// each call, and nlohmann's parse throws if the text is not valid JSON.
struct Answer {
  bool ok = false;
  std::string json;
  nlohmann::json value() const { return nlohmann::json::parse(json); }
};

// check() succeeds with an empty offer, so an update flow always ends at "no update". download()
// and install() always fail.
class NoUpdates : public Updater {
 public:
  Result<std::optional<UpdateOffer>> check() override { return std::optional<UpdateOffer>(); }
  Result<InstallerBytes> download(const UpdateOffer&) override { return Error("sem download"); }
  Status install(const UpdateOffer&, const InstallerBytes&) override { return Error("sem instalação"); }
};

// Appends two random_device draws to the tag so that parallel or repeated runs get separate
// folders. create_directories throws if the folder cannot be made.
inline std::filesystem::path unique_temp_dir(const std::string& tag) {
  std::random_device rd;
  auto dir = std::filesystem::temp_directory_path() /
             ("kv-desktop-" + tag + "-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  return dir;
}

class DesktopFixture : public ::testing::Test {
 protected:
  // Opens the store before the state is built because state->db needs it. If it fails, ASSERT_TRUE
  // returns from SetUp at once and the test body is skipped.
  void SetUp() override {
    dir = unique_temp_dir("t");
    auto db = open_local_db(dir);
    ASSERT_TRUE(db.ok()) << db.error().message;
    state = std::make_shared<DesktopState>();
    state->db = *db;
    // Counts sync wake-ups so tests can check whether a call asked for a sync. It captures this,
    // which stays valid because the fixture outlives app.
    state->wake_sync = [this] { ++sync_wakes; };
    // The factory hands out a NoUpdates, so no test reaches a real update server.
    DesktopUpdates updates("2.6.13", []() -> Result<std::shared_ptr<Updater>> {
      return std::shared_ptr<Updater>(std::make_shared<NoUpdates>());
    });
    app = std::make_unique<DesktopApp>(platform, state, updates, access_check(),
                                       AppFacts{"Kivrotan", "2.6.13", "br.com.kivrotan.desktop"});
    MainWindowOptions options;
    options.start_url = "http://127.0.0.1:47820/painel";
    options.local_origin = "http://127.0.0.1:47820";
    ASSERT_TRUE(setup_desktop_shell(*app, options).ok());
    // Clears what setup logged on the main window, so a test's log checks see only actions its own
    // calls caused.
    platform.main()->log.clear();
  }

  // Destroys the app before the folder is deleted. The error_code overload keeps a failed removal
  // from throwing during teardown.
  void TearDown() override {
    app.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // The permission tables of the program, unless a test replaces it.
  virtual AccessCheck access_check() { return built_in_access_check(); }

  // Builds a PageCall as the main window's page would send it, by default from a page under the
  // local origin.
  Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object(),
              const std::string& url = "http://127.0.0.1:47820/painel/pdv", const std::string& view = "main") {
    // The promise sits behind a shared_ptr because the reply lambda must be copyable for
    // std::function, and std::promise is move-only.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    platform::PageCall c;
    c.name = name;
    c.args = std::move(args);
    c.window_label = "main";
    c.view_label = view;
    c.top_level_url = url;
    c.reply = [promise](bool ok, std::string json) { promise->set_value(Answer{ok, std::move(json)}); };
    handle_page_call(*app, c);
    // On timeout it records a failure and returns a default Answer (ok false, empty json). A
    // second reply to the same call would make set_value throw std::future_error.
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer for " << name;
      return {};
    }
    return future.get();
  }

  std::filesystem::path dir;
  FakePlatform platform;
  std::shared_ptr<DesktopState> state;
  std::unique_ptr<DesktopApp> app;
  int sync_wakes = 0;
};

}  // namespace kv::testing
