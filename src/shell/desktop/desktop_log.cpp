/*
 * Writes each warning as one prefixed line on standard error, holding a function-local mutex so
 * concurrent callers never interleave.
 */
#include "shell/desktop/desktop_log.h"

#include <iostream>
#include <mutex>

namespace kv {

void log_desktop_warning(std::string_view what, std::string_view detail) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::cerr << "kivrotan: " << what;
  if (!detail.empty()) std::cerr << ": " << detail;
  std::cerr << std::endl;
}

}  // namespace kv
