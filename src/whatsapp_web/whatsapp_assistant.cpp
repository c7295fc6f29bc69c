#include "whatsapp_web/whatsapp_assistant.h"

#include "whatsapp_web/whatsapp_log.h"

namespace kv {

void WhatsAppAssistant::log(const std::string& level, const std::string& message) const {
  if (db.valid()) append_whatsapp_log(db.data_dir(), level, message);
}

}  // namespace kv
