/*
 * Builds the built-in WhatsApp assistant settings from the build's service domain and the
 * configured origins, and extracts the WhatsApp Web host.
 */
#include "whatsapp_web/whatsapp_settings.h"

#include "build_settings.h"
#include "config/page_url.h"
#include "config/service_origins.h"

namespace kv {

WhatsAppSettings built_in_whatsapp_settings() {
  const auto origins = config::built_in_origins();
  WhatsAppSettings s;
  s.whatsapp_origin = origins.whatsapp_web;
  s.bare_domain = build::kServiceDomain;
  // The public menu origin is always https on the bare service domain.
  s.public_menu_origin = std::string("https://") + build::kServiceDomain;
  // If the web-app origin cannot be parsed, web_app_host stays empty, and store_info then skips
  // its host replacement.
  if (auto web = config::parse_page_url(origins.web_app)) s.web_app_host = web->host;
  s.trusted_certificate = build::kWhatsAppTrustedCertificate;
  return s;
}

std::string whatsapp_web_host(const WhatsAppSettings& settings) {
  auto url = config::parse_page_url(settings.whatsapp_origin);
  // An unparseable origin gives an empty host.
  return url ? url->host : std::string();
}

}  // namespace kv
