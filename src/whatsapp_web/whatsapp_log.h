// The assistant's log file "whatsapp-bot.log" in the data folder: one line
// per entry, "[time] [LEVEL] message". The level and the message are each
// kept on one line (every control character becomes a space) and cut, the
// level to 16 characters and the message to 400. The file is private to the
// user (mode 0600), only ever a regular file (a link, a FIFO or a device in
// its place is left alone and nothing is written), and is emptied before an
// append once it is larger than 262,144 bytes. Writing never reports a
// failure and never waits on the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kv {

inline constexpr const char* kWhatsAppLogName = "whatsapp-bot.log";
inline constexpr std::uintmax_t kWhatsAppLogLimit = 262144;
inline constexpr std::size_t kWhatsAppLogLevelChars = 16;
inline constexpr std::size_t kWhatsAppLogMessageChars = 400;

// A line to be written later: what is logged while the view lock is held is
// kept and written once the lock is released, so no file is touched under
// that lock.
struct WhatsAppLogLine {
  std::string level;
  std::string message;
};

void append_whatsapp_log(const std::filesystem::path& data_dir, const std::string& level,
                         const std::string& message);

}  // namespace kv
