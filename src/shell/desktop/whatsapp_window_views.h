// The store views of the WhatsApp assistant as child views of window
// "main". Callable from any thread: each change is posted to the main thread
// and never waited for, and which views exist is known here at once (every
// view is made and closed through this object).
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "shell/platform/platform.h"
#include "whatsapp_web/whatsapp_views.h"

namespace kv {

class WhatsAppWindowViews final : public WhatsAppViews {
 public:
  // main_window_present: whether window "main" exists (it is never
  // destroyed once made).
  WhatsAppWindowViews(platform::Platform& platform, bool main_window_present);

  bool has_main_window() const override { return main_window_present_; }
  bool exists(const std::string& label) const override;
  Status create(const WhatsAppViewSpec& view) override;
  Status set_bounds(const std::string& label, const WhatsAppBounds& bounds) override;
  Status set_visible(const std::string& label, bool visible) override;
  void close(const std::string& label) override;
  void eval(const std::string& label, const std::string& script) override;

 private:
  // Runs body on the main thread with window "main", when there is one.
  void on_main(std::function<void(platform::Window&)> body);

  platform::Platform& platform_;
  const bool main_window_present_;
  mutable std::mutex mutex_;
  std::set<std::string> labels_;
};

}  // namespace kv
