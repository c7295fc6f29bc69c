// The 23 page commands and the application's own permission manifest.
//
// Each command has exactly two permissions: "allow-" and "deny-" followed by
// the command's name with every "_" turned into "-". Names are compared
// byte for byte.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "config/permission_manifest.h"

namespace kv::config {

// Every page command, in byte order of the names.
extern const std::array<std::string_view, 23> kPageCommands;

// The command that only the WhatsApp views may call.
inline constexpr std::string_view kWhatsAppBridgeCommand = "desktop_whatsapp_bridge";

bool is_page_command(std::string_view name);

std::string allow_permission_id(std::string_view command);  // "allow-desktop-close"
std::string deny_permission_id(std::string_view command);   // "deny-desktop-close"

// The manifest "__app-acl__": 46 permissions, no default, no sets, no schema.
PermissionManifest build_app_manifest();

}  // namespace kv::config
