#include "shell/desktop/url_text.h"

#include <nlohmann/json.hpp>

namespace kv {

bool is_http_url(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

std::string path_display_text(const std::filesystem::path& path) {
  // The JSON writer's replacing error handler turns invalid UTF-8 into U+FFFD.
  nlohmann::json j = path.string();
  std::string quoted = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(quoted).get<std::string>();
}

}  // namespace kv
