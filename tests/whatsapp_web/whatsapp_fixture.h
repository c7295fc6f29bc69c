// A WhatsApp assistant over a fresh demo store in a temporary folder, with a
// fake window system that records what is asked of the store views.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "store/clock.h"
#include "store/open_local_db.h"
#include "whatsapp_web/whatsapp_assistant.h"

namespace kv::testing {

// Stands in for the window system, with every call made under one mutex. It keeps the views by
// label and records each change in log as a line like "create <label>". When fail is set, create,
// set_bounds and set_visible return an error and change nothing.
class FakeViews : public WhatsAppViews {
 public:
  bool has_main_window() const override { return main_window; }
  bool exists(const std::string& label) const override {
    std::lock_guard lock(mutex);
    return views.count(label) > 0;
  }
  Status create(const WhatsAppViewSpec& view) override {
    std::lock_guard lock(mutex);
    if (fail) return Error("falha da janela");
    // A new view starts out visible, using the bounds from its spec. Creating a label again
    // overwrites the stored entry.
    views[view.label] = {view, view.bounds, true};
    log.push_back("create " + view.label);
    return {};
  }
  Status set_bounds(const std::string& label, const WhatsAppBounds& bounds) override {
    std::lock_guard lock(mutex);
    if (fail) return Error("falha da janela");
    // Using operator[] here means a label that was never created gets a default entry, which is
    // hidden.
    views[label].bounds = bounds;
    log.push_back("bounds " + label);
    return {};
  }
  Status set_visible(const std::string& label, bool visible) override {
    std::lock_guard lock(mutex);
    if (fail) return Error("falha da janela");
    views[label].visible = visible;
    log.push_back((visible ? "show " : "hide ") + label);
    return {};
  }
  void close(const std::string& label) override {
    std::lock_guard lock(mutex);
    // Only adds a log line when a view was actually removed, so closing an unknown label leaves
    // the log unchanged.
    if (views.erase(label)) log.push_back("close " + label);
  }
  void eval(const std::string& label, const std::string& script) override {
    std::lock_guard lock(mutex);
    // Records the script even if no view has that label.
    scripts.push_back({label, script});
  }

  struct View {
    WhatsAppViewSpec view;
    WhatsAppBounds bounds;
    bool visible = false;
  };
  // Mutable so that the const exists() can still take the lock.
  mutable std::mutex mutex;
  bool main_window = true;
  bool fail = false;
  std::map<std::string, View> views;
  std::vector<std::string> log;
  std::vector<std::pair<std::string, std::string>> scripts;
};

inline std::filesystem::path whatsapp_temp_dir() {
  std::random_device rd;
  // Two random_device draws go into the name so that test runs do not share a folder.
  auto dir = std::filesystem::temp_directory_path() /
             ("kv-whatsapp-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  return dir;
}

class WhatsAppFixture : public ::testing::Test {
 protected:
  // Opens the demo database in a fresh folder and hands the assistant the shared FakeViews. It
  // also sets the clock to a fixed 1'800'000'000'000 ms. If the database fails to open, the ASSERT
  // leaves SetUp early.
  void SetUp() override {
    dir = whatsapp_temp_dir();
    auto db = open_local_db(dir);
    ASSERT_TRUE(db.ok()) << db.error().message;
    views = std::make_shared<FakeViews>();
    wa.db = *db;
    wa.views = views;
    wa.settings.whatsapp_origin = "https://web.whatsapp.com";
    wa.settings.public_menu_origin = "https://kivrotan.com.br";
    wa.settings.web_app_host = "app.kivrotan.com.br";
    wa.settings.bare_domain = "kivrotan.com.br";
    wa.settings.trusted_certificate.clear();
    // A fixed script string means the tests never build the real page script.
    wa.init_script = [] { return std::string("/* page script */"); };
    set_clock(1'800'000'000'000);
  }

  void TearDown() override {
    // Clears the clock hook so later tests get the real time again. The error_code form of
    // remove_all means cleanup cannot throw.
    set_clock_for_testing(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  void set_clock(std::int64_t unix_ms) {
    set_clock_for_testing([unix_ms] { return TimePoint(std::chrono::milliseconds(unix_ms)); });
  }

  // Returns an empty string if the bot log file has not been written.
  std::string read_log() const {
    std::ifstream in(dir / "whatsapp-bot.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  WhatsAppWebState& state() { return *wa.state; }

  std::filesystem::path dir;
  std::shared_ptr<FakeViews> views;
  WhatsAppAssistant wa;
};

}  // namespace kv::testing
