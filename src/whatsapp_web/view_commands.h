// The store's WhatsApp Web view inside the main window: desktop_whatsapp_embed
// opens it (one view per store, with its own browser profile, user agent,
// page script and navigation filter) or moves and shows it, and
// desktop_whatsapp_layout follows the page panel that owns it (moves, hides,
// shows, or lets it go when the panel disappears).
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "store/result.h"
#include "whatsapp_web/whatsapp_assistant.h"

namespace kv {

inline constexpr const char* kBadFrameText = "Área do WhatsApp indisponível.";
inline constexpr const char* kOpenFailedText = "Não foi possível abrir o WhatsApp.";
inline constexpr const char* kStoreUnavailableText = "Identificação da loja indisponível.";
inline constexpr const char* kNoStoreText =
    "Abra o painel de uma hamburgueria ou pizzaria antes de conectar o WhatsApp.";
inline constexpr const char* kNoMainWindowText = "Janela do PDV indisponível.";
inline constexpr const char* kProfileFailedPrefix = "Não foi possível abrir o perfil da loja: ";

// The frame ({x, y, width, height} or [x, y, width, height]) as bounds:
// every member finite, x and y at least 0, width and height at least 1.
Result<WhatsAppBounds> whatsapp_frame_to_bounds(const nlohmann::json& frame);

// Allows about: pages and https pages of the WhatsApp Web host itself.
bool filter_whatsapp_navigation(const WhatsAppSettings& settings, const std::string& url);

// desktop_whatsapp_embed; blocks while the view is made: run it on a worker.
Status open_whatsapp_webview(WhatsAppAssistant& wa, const std::string& panel_id, const nlohmann::json& frame);

// desktop_whatsapp_layout.
Status desktop_whatsapp_layout(WhatsAppAssistant& wa, const std::string& panel_id,
                               const std::optional<nlohmann::json>& frame, bool obscured);

}  // namespace kv
