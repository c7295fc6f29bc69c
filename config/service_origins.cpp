/*
 * Returns the web app, update and WhatsApp Web origins from build settings, in that order.
 */
#include "config/service_origins.h"

#include "build_settings.h"

namespace kv::config {

ServiceOrigins built_in_origins() {
  return ServiceOrigins{build::kWebOrigin, build::kUpdateOrigin, build::kWhatsAppOrigin};
}

}  // namespace kv::config
