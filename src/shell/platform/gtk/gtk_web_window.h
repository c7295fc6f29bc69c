// GtkWebWindow: a GTK top-level window holding one WebKit web view with its
// own content manager, the injected page bridge, the view's secret token and
// its own web context (browsing data kept in the window's private folder).
// Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/platform/gtk/gtk_child_views.h"
#include "shell/platform/platform.h"

namespace kv::platform {

class GtkWebWindow final : public Window {
 public:
  // post: runs a task on the main thread (used by page-call replies made on
  // workers). on_call: the page-call handler. open_external: opens a link in
  // the user's handler.
  GtkWebWindow(const WindowSpec& desc, std::function<void(std::function<void()>)> post,
               std::function<void(PageCall)> on_call,
               std::function<void(const std::string&)> open_external);
  ~GtkWebWindow() override;

  std::string label() const override { return label_; }
  void show() override;
  void hide() override;
  std::optional<bool> is_visible() const override;
  void minimize() override;
  void unminimize() override;
  void maximize() override;
  void unmaximize() override;
  std::optional<bool> is_maximized() const override;
  std::optional<bool> is_fullscreen() const override;
  void set_fullscreen(bool on) override;
  void focus() override;
  void start_dragging() override;
  void request_close() override;
  std::optional<MonitorInfo> current_monitor() const override;
  std::optional<PhysicalSize> inner_size() const override;
  void set_inner_size(LogicalSize size) override;
  void center() override;
  void request_attention() override;
  void eval_script(const std::string& script) override;
  std::string current_url() const override;

  Status add_child_view(const ChildViewSpec& view) override { return children_->add(view); }
  bool has_child_view(const std::string& label) const override { return children_->has(label); }
  void set_child_view_bounds(const std::string& label, ViewBounds bounds) override {
    children_->set_bounds(label, bounds);
  }
  void set_child_view_visible(const std::string& label, bool visible) override {
    children_->set_visible(label, visible);
  }
  void close_child_view(const std::string& label) override { children_->close(label); }
  void eval_in_child_view(const std::string& label, const std::string& script) override {
    children_->eval(label, script);
  }

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static void on_frame_report(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                             gpointer self);

  int scale() const;
  // Decides a navigation to an about: page once the frames' reports are in:
  // a frame's own load goes ahead, the main frame's goes to the filter.
  void decide_about_navigation(WebKitPolicyDecision* decision, const std::string& url);
  // Takes away one fresh report of a frame loading `url`; false when none.
  bool take_frame_report(const std::string& url);
  void forget_old_frame_reports();

  std::string label_;
  std::string token_;
  WindowSpec spec_;
  std::function<void(std::function<void()>)> post_;
  std::function<void(PageCall)> on_call_;
  std::function<void(const std::string&)> open_external_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  GtkOverlay* overlay_ = nullptr;  // holds view_ and the child views above it
  std::unique_ptr<GtkChildViews> children_;
  GCancellable* pending_ = nullptr;  // cancelled when the window goes
  // About: loads that frame elements reported (URL, monotonic time).
  std::vector<std::pair<std::string, gint64>> frame_reports_;
  bool initial_load_pending_ = true;
  bool maximized_ = false;
  bool fullscreen_ = false;
  bool iconified_ = false;
  int normal_width_ = 0;
  int normal_height_ = 0;
};

}  // namespace kv::platform
