// The platform contract: everything the desktop shell needs from the
// operating system's window system, in one place.
//
// A port to another system implements exactly this header (see
// headless_platform.h for the smallest implementation and gtk/ for the Linux
// desktop one). The shell's logic (src/shell/desktop) talks to nothing else.
//
// Rules every implementation fulfils:
//  - Threads. Everything here is called on the main thread, except post(),
//    is_main_thread(), notify() and the reply of a PageCall, which may be
//    called from any thread. Implementations marshal window-system work onto
//    the main thread themselves; a worker never waits for the main thread
//    (so no caller can deadlock while it holds the store lock or a view lock).
//  - Failures. Window operations never throw; operations that can fail in a
//    way a user may need to know about return a Status with a Portuguese text.
//    Queries that cannot be answered return std::nullopt.
//  - Page calls. Each web view carries a label and sits in a window with a
//    label. A call from a page reaches the handler given to
//    set_page_call_handler() only when it came from the view's top frame
//    through the injected page script (a per-view secret proves it); the
//    handler gets the view's label, its window's label and the view's current
//    top-level URL, and decides everything else (access check, dispatch).
//  - Navigation. Main-frame navigations of a view are submitted to the
//    view's navigation filter, except the initial load of its start URL.
//    Links that ask for a new window (target "_blank", or a click with Ctrl
//    or Shift) to an http, https, mailto or tel address are opened with the
//    user's default handler and never in the program.
//  - Child views. A window may hold web views of its own above its page
//    (see ChildViewSpec). Such a view keeps its browsing data apart, opens
//    no new window at all, submits every main-frame navigation (its start
//    URL included) to its filter, reloads when its web process dies, and
//    its page calls carry its own label.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/result.h"

namespace kv::platform {

// Sizes in logical pixels (physical pixels divided by the scale factor).
struct LogicalSize {
  double width = 0;
  double height = 0;
};

// Sizes in physical pixels.
struct PhysicalSize {
  double width = 0;
  double height = 0;
};

struct MonitorInfo {
  PhysicalSize size;  // the monitor's size in physical pixels
  double scale = 1;   // its scale factor (physical per logical pixel)
};

// One call made by a page script: a command name or framework operation with
// its named arguments, and where it came from.
struct PageCall {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  std::string window_label;   // the window that holds the calling view
  std::string view_label;     // the calling view itself
  std::string top_level_url;  // the view's current top-level URL
  // Answers the page exactly once, from any thread. `json` is a JSON text:
  // ok=true resolves the page's promise with that value; ok=false rejects it
  // with that value (a JSON string holding the error text).
  std::function<void(bool ok, std::string json)> reply;
};

// A rectangle in logical pixels inside a window's content area.
struct ViewBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// A web view placed over part of a window's content.
struct ChildViewSpec {
  std::string label;
  std::string start_url;
  std::string user_agent;          // empty: the engine's own
  std::filesystem::path data_dir;  // cookies, storage and cache of this view alone
  // Run in the top frame at the start of every page load, after the page
  // bridge (so it can call window.__KIVROTAN__.invoke).
  std::string init_script;
  // A PEM certificate accepted for the start URL's host (test servers);
  // empty: only the system's trust.
  std::filesystem::path trusted_certificate;
  ViewBounds bounds;
  std::function<bool(const std::string& url)> navigation_allowed;
};

// A top-level window with one web view filling it.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;

  virtual void show() = 0;
  virtual void hide() = 0;
  virtual std::optional<bool> is_visible() const = 0;
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual std::optional<bool> is_maximized() const = 0;
  virtual std::optional<bool> is_fullscreen() const = 0;
  virtual void set_fullscreen(bool on) = 0;
  virtual void focus() = 0;
  // Starts moving the window with the pointer (the page's own title bar).
  virtual void start_dragging() = 0;
  // Asks the window to close as the user would: the window's close handler
  // decides (the main window hides itself instead).
  virtual void request_close() = 0;

  virtual std::optional<MonitorInfo> current_monitor() const = 0;
  virtual std::optional<PhysicalSize> inner_size() const = 0;
  virtual void set_inner_size(LogicalSize size) = 0;
  virtual void center() = 0;
  // Marks the window as wanting the user's attention (the urgency hint); the
  // mark goes away when the window gets the focus.
  virtual void request_attention() = 0;

  // Runs a script in the top frame of the window's web view; the result is
  // dropped.
  virtual void eval_script(const std::string& script) = 0;
  // The web view's current top-level URL (empty before the first load).
  virtual std::string current_url() const = 0;

  // Child views, by label. A window that cannot hold any refuses to add one
  // and ignores the rest.
  virtual Status add_child_view(const ChildViewSpec& view) { return Error("Esta janela não aceita outras páginas."); }
  virtual bool has_child_view(const std::string& label) const { return false; }
  virtual void set_child_view_bounds(const std::string& label, ViewBounds bounds) {}
  virtual void set_child_view_visible(const std::string& label, bool visible) {}
  virtual void close_child_view(const std::string& label) {}
  virtual void eval_in_child_view(const std::string& label, const std::string& script) {}
};

struct WindowSpec {
  std::string label;
  std::string title;
  LogicalSize size;
  LogicalSize min_size;
  bool decorated = true;
  bool resizable = true;
  std::filesystem::path icon;  // may be empty
  std::string start_url;
  // Where the view keeps its browsing data (cookies, site data, HTTP cache)
  // from one start to the next; the platform makes it a folder only this
  // user can enter. Empty: the view keeps nothing once the program ends.
  std::filesystem::path browsing_data_dir;
  // Main-frame navigations after the initial load; false cancels them (the
  // page stays where it is and nothing is opened outside).
  std::function<bool(const std::string& url)> navigation_allowed;
  // The user or a page asked the window to close. The window stays as it is;
  // the handler decides what happens.
  std::function<void()> on_close_requested;
};

struct TrayItem {
  std::string id;
  std::string label;
};

struct TraySpec {
  std::string tooltip;
  std::filesystem::path icon;  // may be empty
  std::vector<TrayItem> items;
  // A menu item was chosen (its id).
  std::function<void(const std::string& id)> on_item;
  // The icon itself was activated (clicked) where the tray host reports it.
  std::function<void()> on_activate;
  // The item that a middle click (or the host's secondary activation) runs;
  // hosts that open the menu on every click still reach it this way.
  std::string secondary_item;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // False for the headless implementation: no window, tray or web view.
  virtual bool has_desktop() const = 0;

  // Runs task on the main thread soon. Never waits.
  virtual void post(std::function<void()> task) = 0;
  virtual bool is_main_thread() const = 0;

  // Creates (hidden) the window with its web view loading desc.start_url.
  virtual Result<Window*> create_window(const WindowSpec& desc) = 0;
  // The window with that label, or nullptr.
  virtual Window* window(const std::string& label) = 0;

  virtual Status create_tray(const TraySpec& desc) = 0;

  // Shows a desktop notification. Callable from any thread; never waits for
  // the main thread; the returned Status only reports what is known at once.
  virtual Status notify(const std::string& title, const std::string& body) = 0;

  // Opens a URL with the user's default handler (browser, mail, phone).
  virtual Status open_uri(const std::string& uri) = 0;
  // Opens a folder in the user's file manager.
  virtual Status open_folder(const std::filesystem::path& folder) = 0;

  virtual void set_page_call_handler(std::function<void(PageCall)> handler) = 0;

  // Runs the main loop until quit(); returns the exit code given to quit().
  virtual int run() = 0;
  // Ends run() with the code. Callable from any thread.
  virtual void quit(int code) = 0;
};

}  // namespace kv::platform
