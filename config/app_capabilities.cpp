#include "config/app_capabilities.h"

#include "config/page_commands.h"

namespace kv::config {

Capability main_capability(const ServiceOrigins& origins) {
  Capability cap;
  cap.identifier = "main-capability";
  cap.windows = {kMainWindowLabel};
  cap.local = true;
  cap.remote_urls = {origins.web_app,        origins.web_app + "/*", "http://127.0.0.1:*",
                     "http://127.0.0.1:*/*", "http://localhost:*",   "http://localhost:*/*"};
  cap.permissions = {
      // Host operations: the core defaults (paths, events, windows, web
      // views, application, images, resources, menus, tray), the window
      // defaults once more, the window actions of the page's title bar,
      // notifications and the opener.
      "host:default",
      "host-window:default",
      "host-window:allow-is-fullscreen",
      "host-window:allow-is-maximized",
      "host-window:allow-close",
      "host-window:allow-maximize",
      "host-window:allow-minimize",
      "host-window:allow-set-focus",
      "host-window:allow-set-fullscreen",
      "host-window:allow-show",
      "host-window:allow-start-dragging",
      "host-window:allow-toggle-maximize",
      "host-window:allow-unmaximize",
      "notification:default",
      "opener:default",
  };
  for (std::string_view command : kPageCommands) {
    if (command != kWhatsAppBridgeCommand) cap.permissions.push_back(allow_permission_id(command));
  }
  return cap;
}

Capability whatsapp_capability(const ServiceOrigins& origins) {
  Capability cap;
  cap.identifier = "whatsapp-capability";
  cap.webviews = {kWhatsAppViewPattern};
  cap.remote_urls = {origins.whatsapp_web + "/*"};
  cap.permissions = {allow_permission_id(kWhatsAppBridgeCommand)};
  return cap;
}

std::vector<Capability> app_capabilities(const ServiceOrigins& origins) {
  return {main_capability(origins), whatsapp_capability(origins)};
}

}  // namespace kv::config
