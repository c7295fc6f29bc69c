// The store the assistant speaks for: its name and its menu link.
//
// A store selected by the page always gives its own link (the public menu
// origin + "/delivery/" + its slug). Without one, the active arena of the
// local store stands in; when that cannot be read either, the default
// ("Kivrotan", "demo") is shown but marked unknown, so no customer is ever
// sent a link that is not the store's own.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "store/local_db.h"
#include "store/result.h"
#include "whatsapp_web/whatsapp_settings.h"
#include "whatsapp_web/whatsapp_state.h"

namespace kv {

struct WhatsAppStoreInfo {
  std::string name;
  std::string menu_url;
  bool known = true;  // false: the default stands in for an unknown store
};

// (name, slug) of the active arena; nullopt when there is no such row; an
// error text for a broken store lock or a failing query.
Result<std::optional<std::pair<std::string, std::string>>> active_arena_name_slug(const LocalDb& db);

WhatsAppStoreInfo whatsapp_store_info(const WhatsAppWebState& state, const LocalDb& db,
                                      const WhatsAppSettings& settings);

}  // namespace kv
