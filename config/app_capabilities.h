// The two capabilities of the program.
//
// main-capability: the pages of window "main" (the service's web app and
// the local server's front end), in seven caller contexts: Local, the web-app
// origin, that origin with "/*", "http://127.0.0.1:*", "http://127.0.0.1:*/*",
// "http://localhost:*", "http://localhost:*/*". It opens the 22 page commands
// other than the WhatsApp bridge and the host operations of the main pages.
//
// whatsapp-capability: the WhatsApp views (labels "whatsapp-*") showing a
// page of the WhatsApp Web origin. It opens the WhatsApp bridge only.
#pragma once

#include <vector>

#include "config/capability.h"
#include "config/service_origins.h"

namespace kv::config {

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kWhatsAppViewPattern = "whatsapp-*";

Capability main_capability(const ServiceOrigins& origins);
Capability whatsapp_capability(const ServiceOrigins& origins);

// Both, in that order.
std::vector<Capability> app_capabilities(const ServiceOrigins& origins);

}  // namespace kv::config
