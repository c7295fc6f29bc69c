// The origins the program talks to or admits pages from: the service's web
// app, its update endpoint and WhatsApp Web. Each is "scheme://host[:port]"
// with no path and no trailing "/".
#pragma once

#include <string>

namespace kv::config {

struct ServiceOrigins {
  std::string web_app;
  std::string update;
  std::string whatsapp_web;
};

// The origins this build was configured with (build settings).
ServiceOrigins built_in_origins();

}  // namespace kv::config
