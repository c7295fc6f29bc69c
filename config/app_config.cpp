/*
 * Fills the built-in configuration from build settings and the given origins, renders the
 * updater's plugin settings, and puts the running version into the update endpoint.
 */
#include "config/app_config.h"

#include <cctype>
#include <cstdio>

#include "build_settings.h"

namespace kv::config {

// ordered_json keeps keys in insertion order: endpoints, pubkey, then windows.
nlohmann::ordered_json AppConfig::plugin_settings() const {
  nlohmann::ordered_json updater_json = nlohmann::ordered_json::object();
  updater_json["endpoints"] = updater.endpoints;
  updater_json["pubkey"] = updater.pubkey;
  updater_json["windows"] = nlohmann::ordered_json{{"installMode", updater.windows_install_mode}};
  nlohmann::ordered_json plugins = nlohmann::ordered_json::object();
  plugins["updater"] = std::move(updater_json);
  return plugins;
}

AppConfig app_config_with_origins(ServiceOrigins origins) {
  AppConfig c;
  c.product_name = build::kProductName;
  c.version = build::kVersion;
  c.identifier = build::kIdentifier;
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.ico"};
  // One template: the update origin, the update path and "?current={{current_version}}", completed
  // later by fill_update_endpoint.
  c.updater.endpoints = {origins.update + std::string(kUpdatePath) + "?current=" +
                         std::string(kCurrentVersionPlaceholder)};
  c.updater.pubkey = build::kUpdatePublicKey;
  c.updater.windows_install_mode = "passive";
  c.origins = std::move(origins);
  return c;
}

AppConfig built_in_app_config() { return app_config_with_origins(built_in_origins()); }

std::string fill_update_endpoint(std::string_view endpoint_template, std::string_view version) {
  std::string encoded;
  // Unreserved characters stay; any other byte becomes %XX in upper-case hex, so "1.0+b" gives
  // "1.0%2Bb". The four-byte buffer holds those three characters and the terminator.
  for (unsigned char c : version) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded.push_back(static_cast<char>(c));
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      encoded += buf;
    }
  }
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t at = endpoint_template.find(kCurrentVersionPlaceholder, pos);
    // When no placeholder remains, at is npos and substr copies the rest of the template before
    // the loop ends; a template without a placeholder comes back unchanged.
    out.append(endpoint_template.substr(pos, at - pos));
    if (at == std::string_view::npos) break;
    out += encoded;
    pos = at + kCurrentVersionPlaceholder.size();
  }
  return out;
}

}  // namespace kv::config
