/*
 * Gives the request and answer records case-insensitive header lookup and factories that set
 * status, content type and body. Both json overloads share one compact dump, so ordered_json
 * bodies keep their members' insertion order.
 */
#include "shell/server/http_types.h"

#include <strings.h>

namespace kv {

namespace {
bool same_name(std::string_view a, std::string_view b) {
  // Lengths are compared first, so strncasecmp covers whole names: "content-type" matches
  // "Content-Type".
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

template <class J>
std::string compact(const J& value) {
  // Indent -1 writes no whitespace, and replace turns invalid UTF-8 into U+FFFD instead of
  // throwing.
  return value.dump(-1, ' ', false, J::error_handler_t::replace);
}
}  // namespace

std::string HttpRequest::header(std::string_view name) const {
  // The first header with that name wins. A missing header and an empty one both give the empty
  // string.
  for (const auto& [k, v] : headers)
    if (same_name(k, name)) return v;
  return {};
}

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (same_name(k, name)) return v;
  return {};
}

HttpResponse HttpResponse::json(int status, const nlohmann::json& value) {
  HttpResponse r;
  r.status = status;
  r.body = compact(value);
  return r;
}

HttpResponse HttpResponse::json(int status, const nlohmann::ordered_json& value) {
  HttpResponse r;
  r.status = status;
  r.body = compact(value);
  return r;
}

HttpResponse HttpResponse::text(int status, std::string body, std::string content_type) {
  HttpResponse r;
  r.status = status;
  r.content_type = std::move(content_type);
  r.body = std::move(body);
  return r;
}

HttpResponse HttpResponse::empty(int status) {
  HttpResponse r;
  r.status = status;
  // Clears the application/json default, so to_beast sets no Content-Type field.
  r.content_type.clear();
  return r;
}

}  // namespace kv
