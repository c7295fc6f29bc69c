// The assistant's log file "whatsapp-bot.log" in the data folder: one line
// per entry, "[time] [LEVEL] message", the message on one line and cut to
// 400 characters. The file is private to the user (mode 0600) and is emptied
// before an append once it is larger than 262,144 bytes. Writing never
// reports a failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kv {

inline constexpr const char* kWhatsAppLogName = "whatsapp-bot.log";
inline constexpr std::uintmax_t kWhatsAppLogLimit = 262144;

void append_whatsapp_log(const std::filesystem::path& data_dir, const std::string& level,
                         const std::string& message);

}  // namespace kv
