// The tray icon and its menu: six items, "open" first (hosts that open the
// menu on every click still show the window with one more click, and a
// middle click opens it directly).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "shell/desktop/desktop_app.h"

namespace kv {

inline constexpr const char* kTrayTooltip = "Kivrotan — Ativo em segundo plano";
inline constexpr const char* kBackupSavedTitle = "Backup do Kivrotan salvo";
inline constexpr const char* kWhatsAppPageScript =
    "if (location.pathname !== '/painel/whatsapp') location.assign('/painel/whatsapp');";

std::vector<platform::TrayItem> tray_menu_items();

// Builds the tray icon with its menu; an error stops start-up.
Status create_tray_icon(DesktopApp& app, const std::filesystem::path& icon);

// A menu item was chosen; unknown ids are ignored. Main thread.
void on_tray_menu_event(DesktopApp& app, const std::string& id);

}  // namespace kv
