#include "whatsapp_web/whatsapp_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "store/dates.h"
#include "store/text_filters.h"
#include "store/unicode_text.h"

namespace kv {

void append_whatsapp_log(const std::filesystem::path& data_dir, const std::string& level,
                         const std::string& message) {
  if (data_dir.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return;
  const auto path = data_dir / kWhatsAppLogName;

  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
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

  std::string text = message;
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  const std::string line = "[" + now_rfc3339() + "] [" + upper_text(level) + "] " + take_chars(text, 400) + "\n";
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
