// Plain request and answer records that route handlers take and return.
//
// The server frame parses HTTP and runs the route's extraction (path
// parameters, query string, JSON body) before a handler sees the request;
// handlers never see transport types.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kv {

struct HttpRequest {
  std::string method;                         // "GET", "POST", ... (HEAD is given as GET)
  std::string path;                           // path without the query string
  std::string query;                          // raw query string without "?"
  std::map<std::string, std::string> query_params;  // decoded query parameters (last one wins)
  std::map<std::string, std::string> params;  // path parameters by name ({id} -> "id")
  nlohmann::json body;                        // parsed JSON body for routes that take one
  std::vector<std::pair<std::string, std::string>> headers;

  // Header value by case-insensitive name, or empty.
  std::string header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  // A JSON answer written compactly; invalid UTF-8 is replaced, never thrown.
  static HttpResponse json(int status, const nlohmann::json& value);
  static HttpResponse json(int status, const nlohmann::ordered_json& value);
  static HttpResponse text(int status, std::string body, std::string content_type = "text/plain; charset=utf-8");
  // A bare status with an empty body and no content type.
  static HttpResponse empty(int status);

  // Value of a header set on this answer (case-insensitive name), or empty.
  std::string header(std::string_view name) const;
};

}  // namespace kv
