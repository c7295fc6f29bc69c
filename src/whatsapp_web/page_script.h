// The page script of the WhatsApp views: our prelude, the published page kit
// (@wppconnect/wa-js, installed by npm from the package lock and checked
// against its known SHA-256 at build time), our tail and our bridge script,
// in this order, run at the start of every page load of a store view.
#pragma once

#include <string>
#include <string_view>

#include "whatsapp_web/whatsapp_settings.h"

namespace kv {

struct WhatsAppPagePieces {
  std::string_view prelude;
  std::string_view kit;
  std::string_view tail;
  std::string_view bridge;
};

// The pieces as built into the program.
WhatsAppPagePieces built_in_page_pieces();

// Joins the pieces, with the WhatsApp Web host and the default menu link put
// in place of their markers ("@WHATSAPP_HOST@", "@MENU_URL@", each quoted).
std::string assemble_whatsapp_init_script(const WhatsAppPagePieces& pieces, const WhatsAppSettings& settings);

std::string build_whatsapp_init_script(const WhatsAppSettings& settings);

}  // namespace kv
