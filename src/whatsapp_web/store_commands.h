// The commands of the main window's page that choose the store, read the
// assistant's status and switch the automatic replies on and off.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "store/result.h"
#include "whatsapp_web/whatsapp_assistant.h"

namespace kv {

inline constexpr const char* kInvalidStoreSlugText = "Identificação da loja inválida.";
inline constexpr const char* kStoreSwitchFailedText = "Não foi possível trocar a loja.";
inline constexpr const char* kViewBusyText = "A janela do WhatsApp está sendo alterada. Tente novamente.";
inline constexpr const char* kConnectFirstText = "Conecte o WhatsApp da loja antes de ativar o assistente.";

// True when the slug has a byte outside a-z, 0-9, "_" and "-".
bool has_invalid_slug_char(std::string_view slug);

// desktop_whatsapp_set_store: checks the slug (trimmed; a blank one clears
// the store) and switches the store. Blocks on the view lock: run it on a
// worker.
Status desktop_whatsapp_set_store(WhatsAppAssistant& wa, const std::string& slug, const std::string& name);

// Selects the store: a different slug closes the old store's view and resets
// everything kept for it; the same slug only renames it.
Status switch_whatsapp_store(WhatsAppAssistant& wa, const std::string& slug, const std::string& name);

// desktop_whatsapp_status: the WhatsAppStatus record (takes no view lock).
nlohmann::ordered_json desktop_whatsapp_status(const WhatsAppAssistant& wa);

// desktop_whatsapp_set_assistant: answers the new flag, or the busy text
// when the view lock is taken, or the connect-first text when enabling a
// view that is not logged in.
Result<bool> desktop_whatsapp_set_assistant(WhatsAppAssistant& wa, bool enabled);

}  // namespace kv
