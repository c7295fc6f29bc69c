// The built-in application configuration: identity, version, the main
// window's attributes, bundle icons and the self-updater's settings.
//
// Fixed values (build settings included); nothing is read from a file or the
// environment, and nothing changes it after start-up.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/service_origins.h"

namespace kv::config {

// Stands for the running version in the update endpoint.
inline constexpr std::string_view kCurrentVersionPlaceholder = "{{current_version}}";
inline constexpr std::string_view kUpdatePath = "/api/desktop/update";

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // one URL template with {{current_version}}
  std::string pubkey;                  // base64 of the minisign public-key file
  std::string windows_install_mode;    // "passive"
};

// The main window the shell creates in code (it is not a window definition
// of the configuration, which has none).
struct MainWindowSettings {
  std::string label = "main";
  std::string title = "Kivrotan";
  int width = 1100;
  int height = 680;
  int min_width = 840;
  int min_height = 520;
  bool resizable = true;
  bool maximizable = true;
  bool decorations = false;
  bool visible_at_creation = false;
  bool centered = true;
};

struct AppConfig {
  // Identity.
  std::string product_name;  // "Kivrotan"
  std::string version;       // "2.6.13"
  std::string identifier;    // the service's domain reversed, then "desktop"

  // Application section.
  MainWindowSettings main_window;
  std::optional<std::string> content_security_policy;  // none
  bool freeze_prototype = false;
  bool asset_protocol = false;  // no file-system asset scope
  bool global_page_object = true;
  bool config_tray_icon = false;  // the tray is built in code by the shell

  // Build section: no development URL and no bundled front end.
  std::optional<std::string> dev_url;
  std::optional<std::string> frontend_dist;

  // Bundle section, in this order: 32x32, 128x128, 128x128@2x, ICO.
  std::vector<std::string> bundle_icons;

  UpdaterSettings updater;
  ServiceOrigins origins;

  // The identifier of a preview build: the identifier followed by ".preview".
  std::string preview_identifier() const { return identifier + ".preview"; }

  // The plugin settings as the updater reads them: {"updater": {"endpoints":
  // [...], "pubkey": "...", "windows": {"installMode": "passive"}}}.
  nlohmann::ordered_json plugin_settings() const;
};

// The configuration of this build.
AppConfig built_in_app_config();

// The same configuration with other service origins (tests point them at
// loopback).
AppConfig app_config_with_origins(ServiceOrigins origins);

// Puts `version` (percent-encoded where needed) in place of every
// {{current_version}} of `endpoint_template`.
std::string fill_update_endpoint(std::string_view endpoint_template, std::string_view version);

}  // namespace kv::config
