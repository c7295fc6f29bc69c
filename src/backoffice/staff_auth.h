// The staff session on /api/staff/auth: GET answers the sign-in screen's
// bootstrap (the signed-in user, the store's first arena and its first
// table), POST signs a staff user in, DELETE signs out.
//
// A sign-in looks the user up in the active arena by the trimmed, lower-cased
// username, checks the password before the active flag, and replaces any
// previous session. A successful sign-in is then forwarded to the remote
// service in the background (remote_staff_login.h); the answer never waits
// for it.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "shell/server/api_state.h"
#include "shell/server/http_types.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

// {"user", "arena", "firstTableNumber", "firstTableToken"}.
Result<nlohmann::json> load_staff_auth_state(sql::Connection& conn);
// {"user": StaffProfile}; "401:..." / "403:..." refusals.
Result<nlohmann::json> check_staff_login(sql::Connection& conn, const std::string& username,
                                         const std::string& password);

HttpResponse get_staff_auth(const ApiState& state, const HttpRequest& request);
HttpResponse post_staff_auth(const ApiState& state, const HttpRequest& request);
HttpResponse delete_staff_auth(const ApiState& state, const HttpRequest& request);

}  // namespace kv
