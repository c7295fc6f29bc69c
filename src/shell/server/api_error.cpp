/*
 * Builds error answers with the body {"error": message} and maps failure texts to statuses by
 * prefix; every variant ends in api_error.
 */
#include "shell/server/api_error.h"

#include <map>

namespace kv {

HttpResponse api_error(int status, std::string message) {
  nlohmann::json body = nlohmann::json::object();
  body["error"] = std::move(message);
  return HttpResponse::json(status, body);
}

HttpResponse api_error_str(int status, std::string_view message) { return api_error(status, std::string(message)); }

HttpResponse staff_api_error(int status, std::string message) { return api_error(status, std::move(message)); }

HttpResponse staff_api_error_str(int status, std::string_view message) { return api_error_str(status, message); }

HttpResponse map_error_text(std::string_view text, const ErrorMapping& mapping) {
  for (const auto& p : mapping.prefixes) {
    // The first matching prefix wins, and exactly that prefix is cut off: "NOT_FOUND:no order"
    // under kDomainErrors gives 404 with "no order".
    if (text.starts_with(p.prefix)) return api_error_str(p.status, text.substr(p.prefix.size()));
  }
  return api_error_str(mapping.fallback_status, text);
}

}  // namespace kv
