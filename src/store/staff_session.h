// The single staff session of the installation.
//
// Whoever signs in on any page becomes the current staff user for every page
// and API call until sign-out or the next sign-in. The id lives under sync
// metadata key current_staff_id; an empty value counts as signed out. Both
// functions run on a connection the caller already holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

// The signed-in staff id (not trimmed, not checked against staff_users);
// none when there is no row, the value is empty or the read fails.
std::optional<std::string> get_current_staff_id(sql::Connection& conn);

// Stores the id; none or an empty id removes the row (signs out).
Status set_current_staff_id(sql::Connection& conn, std::optional<std::string_view> staff_id);

}  // namespace kv
