/*
 * Writes the assistant's log lines, but only once the local store is open, since the store's data
 * folder is where the log file lives.
 */
#include "whatsapp_web/whatsapp_assistant.h"

namespace kv {

void WhatsAppAssistant::log(const std::string& level, const std::string& message) const {
  if (db.valid()) append_whatsapp_log(db.data_dir(), level, message);
}

void WhatsAppAssistant::log(const std::vector<WhatsAppLogLine>& lines) const {
  for (const auto& line : lines) log(line.level, line.message);
}

}  // namespace kv
