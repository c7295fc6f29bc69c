// The main window's start URL and the local origin.
//
// The start URL is KIVROTAN_DESKTOP_URL when it begins with "http://" or
// "https://" (case-sensitive); else, for the preview identifier (the
// application identifier followed by ".preview"), "/painel/pdv" on the local
// server; else the service's sign-in page ("<web origin>/entrar").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/result.h"

namespace kv {

inline constexpr const char* kStartUrlInvalidText = "URL SaaS válida";
inline constexpr const char* kLocalUrlInvalidText = "URL local válida";

std::optional<std::string> http_url_only(std::optional<std::string> value);

std::string start_url(const std::optional<std::string>& override_url, std::string_view identifier, uint16_t port,
                      std::string_view application_identifier, std::string_view web_origin);

// "http://127.0.0.1:<port>"
std::string local_origin(uint16_t port);

// Checks that an http or https URL can be parsed (scheme, non-empty host,
// valid port); the error is a short English cause such as "empty host".
Status check_http_url(std::string_view url);

}  // namespace kv
