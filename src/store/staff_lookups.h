// Who is signed in, and whether the arena's cash register is open.
//
// The staff lookups never fail: nobody signed in, a user who is missing or
// no longer active, and a failing read all give none, so a role check that
// needs a role then refuses. They run on a connection the caller holds.
#pragma once

#include <optional>
#include <string>

#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

// Name of the signed-in staff user while that user exists and is active.
std::optional<std::string> current_staff_name(sql::Connection& conn);
// Role of the signed-in staff user while active, upper-cased: a role that
// arrived from the remote service as "dono" is the StaffRole DONO.
std::optional<std::string> current_staff_role(sql::Connection& conn);
// True when the arena has a register with status ABERTO; a database error
// other than no row is the error.
Result<bool> has_open_cash_register(sql::Connection& conn, const std::string& arena_id);

}  // namespace kv
