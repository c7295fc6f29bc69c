// WhatsAppAssistant: the assistant's state together with what its commands
// work with: the store handle (for the store's name and link and the data
// folder), the store views of the window system, the settings and the page
// script given to every new view.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/local_db.h"
#include "whatsapp_web/whatsapp_log.h"
#include "whatsapp_web/whatsapp_settings.h"
#include "whatsapp_web/whatsapp_state.h"
#include "whatsapp_web/whatsapp_store_info.h"
#include "whatsapp_web/whatsapp_views.h"

namespace kv {

struct WhatsAppAssistant {
  std::shared_ptr<WhatsAppWebState> state = std::make_shared<WhatsAppWebState>();
  LocalDb db;  // not valid until the local store is open
  std::shared_ptr<WhatsAppViews> views;
  WhatsAppSettings settings = built_in_whatsapp_settings();
  // The page script of every new view.
  std::function<std::string()> init_script;

  // Appends lines to the assistant's log in the data folder (nothing while
  // the store is not open). This touches a file: under the view lock gather
  // the lines instead and write them once the lock is released.
  void log(const std::string& level, const std::string& message) const;
  void log(const std::vector<WhatsAppLogLine>& lines) const;
  WhatsAppStoreInfo store_info() const { return whatsapp_store_info(*state, db, settings); }
};

}  // namespace kv
