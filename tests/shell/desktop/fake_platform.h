// A platform that records what the desktop logic asks of it.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/platform/platform.h"

namespace kv::testing {

// Keeps each window state as plain flags and appends a word to log for each action, so tests can
// check both the final state and the order of calls.
class FakeWindow : public platform::Window {
 public:
  explicit FakeWindow(platform::WindowSpec desc) : desc(std::move(desc)) {}

  std::string label() const override { return desc.label; }
  void show() override { visible = true; log.push_back("show"); }
  void hide() override { visible = false; log.push_back("hide"); }
  std::optional<bool> is_visible() const override { return visible; }
  void minimize() override { minimized = true; log.push_back("minimize"); }
  void unminimize() override { minimized = false; log.push_back("unminimize"); }
  void maximize() override { maximized = true; log.push_back("maximize"); }
  void unmaximize() override { maximized = false; log.push_back("unmaximize"); }
  // When queries_fail is set, the maximized and fullscreen queries return nullopt, as a platform
  // that cannot answer would. is_visible ignores this flag.
  std::optional<bool> is_maximized() const override { return queries_fail ? std::nullopt : std::optional(maximized); }
  std::optional<bool> is_fullscreen() const override { return queries_fail ? std::nullopt : std::optional(fullscreen); }
  void set_fullscreen(bool on) override { fullscreen = on; log.push_back(on ? "fullscreen" : "unfullscreen"); }
  void focus() override { log.push_back("focus"); }
  void start_dragging() override { log.push_back("drag"); }
  // Logs the request, then runs the spec's close callback if one was given, as if the user had
  // clicked close.
  void request_close() override {
    log.push_back("close-request");
    if (desc.on_close_requested) desc.on_close_requested();
  }
  std::optional<platform::MonitorInfo> current_monitor() const override { return monitor; }
  std::optional<platform::PhysicalSize> inner_size() const override { return inner; }
  void set_inner_size(platform::LogicalSize size) override {
    set_size = size;
    log.push_back("resize");
  }
  void center() override { log.push_back("center"); }
  // Sets only the flag. Unlike the other actions, it adds nothing to log.
  void request_attention() override { attention = true; }
  void eval_script(const std::string& script) override { scripts.push_back(script); }
  // Always reports the start URL, because navigation is not tracked.
  std::string current_url() const override { return desc.start_url; }

  // Rejects a label that is already in use. A new child starts visible, with the bounds from its
  // spec and no scripts.
  Status add_child_view(const platform::ChildViewSpec& view) override {
    if (children.count(view.label)) return Error("já existe");
    children[view.label] = {view, view.bounds, true, {}};
    return {};
  }
  bool has_child_view(const std::string& label) const override { return children.count(label) > 0; }
  // This and the next three child calls do nothing when the label is unknown, so a call to a
  // closed view leaves no trace.
  void set_child_view_bounds(const std::string& label, platform::ViewBounds bounds) override {
    if (auto it = children.find(label); it != children.end()) it->second.bounds = bounds;
  }
  void set_child_view_visible(const std::string& label, bool on) override {
    if (auto it = children.find(label); it != children.end()) it->second.visible = on;
  }
  void close_child_view(const std::string& label) override { children.erase(label); }
  void eval_in_child_view(const std::string& label, const std::string& script) override {
    if (auto it = children.find(label); it != children.end()) it->second.scripts.push_back(script);
  }

  struct Child {
    platform::ChildViewSpec view;
    platform::ViewBounds bounds;
    bool visible = false;
    std::vector<std::string> scripts;
  };
  std::map<std::string, Child> children;

  platform::WindowSpec desc;
  bool visible = false, minimized = false, maximized = false, fullscreen = false, attention = false;
  bool queries_fail = false;
  std::optional<platform::MonitorInfo> monitor;
  std::optional<platform::PhysicalSize> inner;
  std::optional<platform::LogicalSize> set_size;
  std::vector<std::string> log;
  // Scripts run in the window itself, kept apart from each child's own scripts.
  std::vector<std::string> scripts;
};

// Always claims a desktop and the main thread. Work passed to post is queued and runs only when a
// test calls drain.
class FakePlatform : public platform::Platform {
 public:
  bool has_desktop() const override { return true; }
  // Locked because posts, like notify, may come from other threads.
  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex);
    posted.push_back(std::move(task));
  }
  bool is_main_thread() const override { return true; }
  // A second window with the same label replaces the first, destroying it. The returned pointer is
  // owned by windows.
  Result<platform::Window*> create_window(const platform::WindowSpec& desc) override {
    if (fail_window) return Error("sem janela");
    auto w = std::make_unique<FakeWindow>(desc);
    auto* raw = w.get();
    windows[desc.label] = std::move(w);
    return static_cast<platform::Window*>(raw);
  }
  platform::Window* window(const std::string& label) override {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  Status create_tray(const platform::TraySpec& desc) override {
    if (fail_tray) return Error("sem bandeja");
    tray = desc;
    return {};
  }
  // Records the notification even when fail_notify makes it report an error, so tests can see the
  // attempt.
  Status notify(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mutex);
    notifications.push_back({title, body});
    if (fail_notify) return Error("sem serviço de notificações");
    return {};
  }
  Status open_uri(const std::string& uri) override {
    opened.push_back(uri);
    return {};
  }
  Status open_folder(const std::filesystem::path& folder) override {
    opened.push_back("folder:" + folder.string());
    return {};
  }
  // Stored for tests that want to call it. The fixture's call goes through handle_page_call
  // directly instead.
  void set_page_call_handler(std::function<void(platform::PageCall)> h) override { handler = std::move(h); }
  // Returns at once with no event loop. The exit code is -1 until quit sets it.
  int run() override { return exit_code; }
  void quit(int code) override {
    quit_called = true;
    exit_code = code;
  }

  // Runs what was posted to the main thread.
  void drain() {
    // Swaps the queue out under the lock and runs the tasks after releasing it. A task can
    // therefore post again without deadlock, and such tasks wait for the next drain.
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex);
      tasks.swap(posted);
    }
    for (auto& t : tasks) t();
  }

  // The cast holds because create_window only stores FakeWindow objects. The result is nullptr if
  // no "main" window exists.
  FakeWindow* main() { return static_cast<FakeWindow*>(window("main")); }

  std::mutex mutex;
  std::deque<std::function<void()>> posted;
  std::map<std::string, std::unique_ptr<FakeWindow>> windows;
  std::optional<platform::TraySpec> tray;
  std::vector<std::pair<std::string, std::string>> notifications;
  std::vector<std::string> opened;
  std::function<void(platform::PageCall)> handler;
  bool fail_window = false, fail_tray = false, fail_notify = false, quit_called = false;
  int exit_code = -1;
};

}  // namespace kv::testing
