// The WhatsApp assistant's settings: where WhatsApp Web lives, the origins
// used to build a store's menu link, the user agent of the store views and,
// in test builds only, a certificate the views trust for the WhatsApp Web
// host.
#pragma once

#include <filesystem>
#include <string>

namespace kv {

inline constexpr const char* kWhatsAppUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/134.0.0.0 Safari/537.36 Edg/134.0.0.0";

struct WhatsAppSettings {
  std::string whatsapp_origin;     // "https://web.whatsapp.com" (scheme://host[:port])
  std::string public_menu_origin;  // the service's public site, where the menus are
  std::string web_app_host;        // the host of the service's web app
  std::string bare_domain;         // the service's domain, which replaces the web-app host
  std::string user_agent = kWhatsAppUserAgent;
  // Empty in real builds. Test builds name a PEM certificate that the views
  // accept for the WhatsApp Web host (a loopback test server).
  std::filesystem::path trusted_certificate;
};

WhatsAppSettings built_in_whatsapp_settings();

// The host of whatsapp_origin ("web.whatsapp.com").
std::string whatsapp_web_host(const WhatsAppSettings& settings);

}  // namespace kv
