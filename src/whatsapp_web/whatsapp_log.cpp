#include "whatsapp_web/whatsapp_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "store/dates.h"
#include "store/text_filters.h"
#include "store/unicode_text.h"

namespace kv {

namespace {

// The text on one line: every control character (C0, DEL and C1) and the
// Unicode line and paragraph separators become a space.
std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      out += ' ';
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      out += ' ';
      i += 1;
    } else if (c == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += ' ';
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

void append_whatsapp_log(const std::filesystem::path& data_dir, const std::string& level,
                         const std::string& message) {
  if (data_dir.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return;
  const auto path = data_dir / kWhatsAppLogName;

  // Never waits: opening a FIFO put in the log's place would block until a
  // reader came (with O_NONBLOCK it fails at once, or opens and is refused
  // below), and a link is never followed.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  if ((st.st_mode & 0777) != 0600) ::fchmod(fd, 0600);
  if (static_cast<std::uintmax_t>(st.st_size) > kWhatsAppLogLimit && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return;
  }

  const std::string line = "[" + now_rfc3339() + "] [" +
                           take_chars(one_line(upper_text(level)), kWhatsAppLogLevelChars) + "] " +
                           take_chars(one_line(message), kWhatsAppLogMessageChars) + "\n";
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n <= 0) break;
    data += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace kv
