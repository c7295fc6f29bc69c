// GtkChildViews: the web views a window holds above its own page, each in
// the window's overlay at its bounds. Every child view has a website data
// manager of its own under its data folder (cookies, storage, cache), its
// own web process pool, its own user agent, the page bridge with a token of
// its own followed by its page script, a navigation filter for every
// main-frame load, no new windows, and a reload when its web process dies.
// Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "shell/platform/platform.h"

namespace kv::platform {

class GtkChildView;

class GtkChildViews {
 public:
  GtkChildViews(GtkOverlay* overlay, std::string window_label, std::function<void(std::function<void()>)> post,
                std::function<void(PageCall)> on_call);
  ~GtkChildViews();

  Status add(const ChildViewSpec& view);
  bool has(const std::string& label) const { return views_.count(label) > 0; }
  void set_bounds(const std::string& label, ViewBounds bounds);
  void set_visible(const std::string& label, bool visible);
  void close(const std::string& label);
  void eval(const std::string& label, const std::string& script);

 private:
  GtkOverlay* overlay_;
  std::string window_label_;
  std::function<void(std::function<void()>)> post_;
  std::function<void(PageCall)> on_call_;
  std::map<std::string, std::unique_ptr<GtkChildView>> views_;
};

}  // namespace kv::platform
