// The staff session on /api/staff/auth: GET answers the sign-in screen's
// bootstrap (the signed-in user, the store's first arena and its first
// table), POST signs a staff user in, DELETE signs out.
//
// A sign-in looks the user up in the active arena by the trimmed, lower-cased
// username, checks the password before the active flag, and replaces any
// previous session. It runs in three steps so that the password check never
// holds the store: the account is read on a read-only connection, its hash
// checked on the password lane, and the session written on the store lane,
// which reads the account again in its transaction (a password or active
// flag changed meanwhile fails the attempt as a wrong password). A
// successful sign-in is then forwarded to the remote service in the
// background (remote_staff_login.h); the answer never waits for it.
//
// Guessing is made slow: an unknown name costs the same password check as a
// wrong password, and attempts are paced per name by a SignInThrottle shared
// with the password change: an attempt before its time, or while another
// for the name is under way, is answered 429 at once, unchecked. A username
// longer than 200 characters (as sent) is refused first, with nothing
// checked or kept. Names with an account on this store are checked on lanes
// of their own and counted apart from names without one, so that a flood of
// made-up names neither takes their checkers' places nor makes the throttle
// forget their failures.
#pragma once

#include <memory>
#include <optional>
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
// Whether the password matches the stored hash; with none (an unknown
// user) it is checked against a fixed hash all the same, and fails.
bool password_matches(const std::string& password, const std::optional<std::string>& stored_hash);

// The session's write for a user whose password was checked against
// `checked_hash`: {"user": StaffProfile}, or "401:..." when the account is
// no longer the one checked, "403:..." when it is inactive.
Result<nlohmann::json> start_staff_session(sql::Connection& conn, const std::string& username,
                                           const std::string& checked_id, const std::string& checked_hash);

// The username a sign-in request names, trimmed and lower-cased.
std::string sign_in_username(const nlohmann::json& body);

// Where a sign-in's password is checked, once its account was read: names
// with an account and names without one never share places.
Lane sign_in_check_lane(bool has_account);

// 429 "Muitas tentativas de entrada. Tente novamente em N s." with a
// Retry-After header of N.
HttpResponse too_many_sign_in_attempts(int seconds);

HttpResponse get_staff_auth(const ApiState& state, const HttpRequest& request);
// Paced by `throttle`; a 401 counts as a failure, a 200 as a success.
// Requests without a username or a password are refused before any check.
Step post_staff_auth(const ApiState& state, const HttpRequest& request, SignInThrottle& throttle);
HttpResponse delete_staff_auth(const ApiState& state, const HttpRequest& request);

}  // namespace kv
