/*
 * Manages the WhatsApp child views of the main window. Each change is posted to the platform's
 * main loop and applied there to the window labelled kMainWindowLabel, and it is skipped if that
 * window is gone by then. A mutex-guarded label set records requested views, so exists() answers
 * at once and close() acts only on known labels. create() refuses when the main window was absent
 * at construction, and its success means only that the view was requested; a failure to add it is
 * logged later on the main loop.
 */
#include "shell/desktop/whatsapp_window_views.h"

#include "shell/desktop/desktop_app.h"
#include "shell/desktop/desktop_log.h"

namespace kv {

namespace {
platform::ViewBounds to_view_bounds(const WhatsAppBounds& b) { return {b.x, b.y, b.width, b.height}; }
}  // namespace

WhatsAppWindowViews::WhatsAppWindowViews(platform::Platform& platform, bool main_window_present)
    : platform_(platform), main_window_present_(main_window_present) {}

void WhatsAppWindowViews::on_main(std::function<void(platform::Window&)> body) {
  platform::Platform& platform = platform_;
  // The body is moved into the posted task, and the platform is captured by reference, so it must
  // outlive every pending task.
  platform.post([&platform, body = std::move(body)] {
    if (auto* main = platform.window(kMainWindowLabel)) body(*main);
  });
}

bool WhatsAppWindowViews::exists(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return labels_.count(label) > 0;
}

Status WhatsAppWindowViews::create(const WhatsAppViewSpec& view) {
  if (!main_window_present_) return Error("Janela do PDV indisponível.");
  {
    std::lock_guard lock(mutex_);
    // The label is recorded before the view is added, so exists() reports it while the add is
    // still pending.
    labels_.insert(view.label);
  }
  platform::ChildViewSpec child;
  child.label = view.label;
  child.start_url = view.url;
  child.user_agent = view.user_agent;
  child.data_dir = view.data_dir;
  child.init_script = view.init_script;
  child.trusted_certificate = view.trusted_certificate;
  child.bounds = to_view_bounds(view.bounds);
  child.navigation_allowed = view.navigation_allowed;
  on_main([child = std::move(child)](platform::Window& main) {
    if (auto st = main.add_child_view(child); !st) log_desktop_warning("WhatsApp não aberto", st.error().message);
  });
  return {};
}

Status WhatsAppWindowViews::set_bounds(const std::string& label, const WhatsAppBounds& bounds) {
  on_main([label, b = to_view_bounds(bounds)](platform::Window& main) { main.set_child_view_bounds(label, b); });
  return {};
}

Status WhatsAppWindowViews::set_visible(const std::string& label, bool visible) {
  on_main([label, visible](platform::Window& main) { main.set_child_view_visible(label, visible); });
  return {};
}

void WhatsAppWindowViews::close(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    // An unknown label returns before anything is posted; a known one is removed under the lock.
    if (!labels_.erase(label)) return;
  }
  on_main([label](platform::Window& main) { main.close_child_view(label); });
}

void WhatsAppWindowViews::eval(const std::string& label, const std::string& script) {
  on_main([label, script](platform::Window& main) { main.eval_in_child_view(label, script); });
}

}  // namespace kv
