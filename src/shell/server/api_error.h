// Error answers of the local API: a status with the JSON body {"error": text},
// and the mapping of a body's error text through its class prefix.
//
// Domain bodies mark their failure texts with a class prefix ("BAD:",
// "NOT_FOUND:", ... or, for the staff bodies, "400:" ... "409:"). A handler
// tests only the prefixes its own body can produce: the first one that the
// text begins with (exact, case-sensitive) selects the status and the rest of
// the text is the message; any other text is answered with the handler's
// fallback status (500 unless stated otherwise) and the whole text.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "shell/server/http_types.h"
#include "store/result.h"

namespace kv {

HttpResponse api_error(int status, std::string message);
HttpResponse api_error_str(int status, std::string_view message);
// The staff handlers' spelling of the same answers; the output is identical.
HttpResponse staff_api_error(int status, std::string message);
HttpResponse staff_api_error_str(int status, std::string_view message);

struct ErrorPrefix {
  std::string_view prefix;
  int status;
};

inline constexpr ErrorPrefix kBadPrefix{"BAD:", 400};
inline constexpr ErrorPrefix kForbiddenPrefix{"FORBIDDEN:", 403};
inline constexpr ErrorPrefix kNotFoundPrefix{"NOT_FOUND:", 404};
inline constexpr ErrorPrefix kConflictPrefix{"CONFLICT:", 409};
inline constexpr ErrorPrefix kStaff400Prefix{"400:", 400};
inline constexpr ErrorPrefix kStaff401Prefix{"401:", 401};
inline constexpr ErrorPrefix kStaff403Prefix{"403:", 403};
inline constexpr ErrorPrefix kStaff404Prefix{"404:", 404};
inline constexpr ErrorPrefix kStaff409Prefix{"409:", 409};

// The word prefixes of the order, catalogue, booking and cash bodies.
inline constexpr ErrorPrefix kDomainPrefixes[] = {kBadPrefix, kForbiddenPrefix, kNotFoundPrefix, kConflictPrefix};
// The three-digit prefixes of the staff bodies.
inline constexpr ErrorPrefix kStaffPrefixes[] = {kStaff400Prefix, kStaff401Prefix, kStaff403Prefix,
                                                 kStaff404Prefix, kStaff409Prefix};

// How one handler turns a failure text into an answer.
struct ErrorMapping {
  std::span<const ErrorPrefix> prefixes;  // the prefixes this handler tests
  int fallback_status = 500;              // status of a text without a tested prefix
};

inline constexpr ErrorMapping kDomainErrors{kDomainPrefixes, 500};
inline constexpr ErrorMapping kStaffErrors{kStaffPrefixes, 500};
inline constexpr ErrorMapping kPlainErrors{{}, 500};

// The answer for a body's failure text under `mapping`.
HttpResponse map_error_text(std::string_view text, const ErrorMapping& mapping);
inline HttpResponse map_error(const Error& error, const ErrorMapping& mapping) {
  return map_error_text(error.message, mapping);
}

}  // namespace kv
