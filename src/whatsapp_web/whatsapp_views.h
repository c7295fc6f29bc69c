// WhatsAppViews: what the assistant needs of the window system, the store
// views inside the main window. The desktop shell implements it over the
// platform; tests use a fake. Callable from any thread: an implementation
// never makes its caller wait for the main thread (the caller may hold the
// view lock).
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "store/result.h"

namespace kv {

// A rectangle in logical units inside the main window's content area.
struct WhatsAppBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct WhatsAppViewSpec {
  std::string label;  // "whatsapp-" + slug
  std::string url;    // the WhatsApp Web root page
  std::string user_agent;
  std::filesystem::path data_dir;  // its own cookies, storage and cache
  std::string init_script;         // run at the start of every page load
  std::filesystem::path trusted_certificate;  // test builds only, else empty
  WhatsAppBounds bounds;
  std::function<bool(const std::string& url)> navigation_allowed;
};

class WhatsAppViews {
 public:
  virtual ~WhatsAppViews() = default;
  // Whether window "main" exists to hold the views.
  virtual bool has_main_window() const = 0;
  virtual bool exists(const std::string& label) const = 0;
  virtual Status create(const WhatsAppViewSpec& view) = 0;
  virtual Status set_bounds(const std::string& label, const WhatsAppBounds& bounds) = 0;
  virtual Status set_visible(const std::string& label, bool visible) = 0;
  // Closes the view when it exists; failures are ignored.
  virtual void close(const std::string& label) = 0;
  // Runs a script in the view's page; failures are ignored.
  virtual void eval(const std::string& label, const std::string& script) = 0;
};

}  // namespace kv
