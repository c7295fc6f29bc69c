// POST /api/staff/password/change: the signed-in user, whatever the role,
// changes their own password by giving the current one and the new one twice
// (6 to 100 bytes). The session stays signed in.
#pragma once

#include <string>

#include "shell/server/api_state.h"
#include "shell/server/http_types.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

// The user's id; "400:A senha atual está incorreta." for a wrong current password.
Result<std::string> change_staff_password(sql::Connection& conn, const std::string& current_password,
                                          const std::string& new_password);

HttpResponse post_staff_password_change(const ApiState& state, const HttpRequest& request);

}  // namespace kv
