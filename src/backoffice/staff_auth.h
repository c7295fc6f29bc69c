// The staff session on /api/staff/auth: GET answers the sign-in screen's
// bootstrap (the signed-in user, the store's first arena and its first
// table), POST signs a staff user in, DELETE signs out.
//
// A sign-in looks the user up in the active arena by the trimmed, lower-cased
// username, checks the password before the active flag, and replaces any
// previous session. A successful sign-in is then forwarded to the remote
// service in the background (remote_staff_login.h); the answer never waits
// for it.
//
// Guessing is made slow: an unknown name costs the same password check as a
// wrong password, and the sign-in route is paced per name by a
// SignInThrottle (sign_in_admission), whose waits the server frame awaits
// before the handler runs.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "backoffice/sign_in_throttle.h"
#include "shell/server/api_state.h"
#include "shell/server/http_types.h"
#include "shell/server/router.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

// {"user", "arena", "firstTableNumber", "firstTableToken"}.
Result<nlohmann::json> load_staff_auth_state(sql::Connection& conn);
// {"user": StaffProfile}; "401:..." / "403:..." refusals.
Result<nlohmann::json> check_staff_login(sql::Connection& conn, const std::string& username,
                                         const std::string& password);

// The username a sign-in request names, trimmed and lower-cased.
std::string sign_in_username(const nlohmann::json& body);

// The pacing of POST /api/staff/auth: attempts for one name take turns and
// wait as the throttle says; a 401 answer counts as a failure, a 200 as a
// success. Requests without a username or a password are not paced (they
// are refused before any check).
Admission sign_in_admission(std::shared_ptr<SignInThrottle> throttle);

HttpResponse get_staff_auth(const ApiState& state, const HttpRequest& request);
HttpResponse post_staff_auth(const ApiState& state, const HttpRequest& request);
HttpResponse delete_staff_auth(const ApiState& state, const HttpRequest& request);

}  // namespace kv
