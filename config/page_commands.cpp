/*
 * Holds the fixed list of page commands and derives each command's allow and deny identifiers: a
 * prefix, then the name with "_" turned into "-". build_app_manifest turns every command into two
 * single-command permissions keyed by those identifiers.
 */
#include "config/page_commands.h"

#include <algorithm>

namespace kv::config {

// Lookup in is_page_command is a linear scan, so finding a name does not depend on this order.
const std::array<std::string_view, 23> kPageCommands = {
    "desktop_backup_db",
    "desktop_check_update",
    "desktop_close",
    "desktop_install_update",
    "desktop_is_fullscreen",
    "desktop_is_maximized",
    "desktop_minimize",
    "desktop_open_data_dir",
    "desktop_open_external",
    "desktop_print_list",
    "desktop_print_orders",
    "desktop_print_save_station",
    "desktop_print_settings",
    "desktop_print_test",
    "desktop_toggle_fullscreen",
    "desktop_toggle_maximize",
    "desktop_update_status",
    "desktop_whatsapp_bridge",
    "desktop_whatsapp_embed",
    "desktop_whatsapp_layout",
    "desktop_whatsapp_set_assistant",
    "desktop_whatsapp_set_store",
    "desktop_whatsapp_status",
};

namespace {

// With "allow-" and "desktop_close" this gives "allow-desktop-close"; every other character is
// copied unchanged.
std::string permission_id(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  for (char c : command) id.push_back(c == '_' ? '-' : c);
  return id;
}

}  // namespace

bool is_page_command(std::string_view name) {
  return std::find(kPageCommands.begin(), kPageCommands.end(), name) != kPageCommands.end();
}

std::string allow_permission_id(std::string_view command) {
  return permission_id("allow-", command);
}

std::string deny_permission_id(std::string_view command) {
  return permission_id("deny-", command);
}

PermissionManifest build_app_manifest() {
  PermissionManifest manifest;
  // The command names are distinct and none contains "-", so no two identifiers collide and no
  // emplace is skipped. That gives 23 allow and 23 deny entries, 46 in all.
  for (std::string_view command : kPageCommands) {
    CommandPermission allow;
    allow.identifier = allow_permission_id(command);
    allow.commands_allow.emplace_back(command);
    manifest.permissions.emplace(allow.identifier, std::move(allow));
  }
  for (std::string_view command : kPageCommands) {
    CommandPermission deny;
    deny.identifier = deny_permission_id(command);
    deny.commands_deny.emplace_back(command);
    manifest.permissions.emplace(deny.identifier, std::move(deny));
  }
  return manifest;
}

}  // namespace kv::config
