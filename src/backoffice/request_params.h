// Request members the back-office handlers read outside the JSON body: a
// query-string member as received (none when absent) and the path's {id}.
#pragma once

#include <optional>
#include <string>

#include "shell/server/http_types.h"

namespace kv {

inline std::optional<std::string> query_param(const HttpRequest& request, const std::string& name) {
  auto it = request.query_params.find(name);
  if (it == request.query_params.end()) return std::nullopt;
  return it->second;
}

// The path's {id} (used as given), or the empty text.
inline std::string path_id(const HttpRequest& request) {
  auto it = request.params.find("id");
  return it == request.params.end() ? std::string() : it->second;
}

}  // namespace kv
