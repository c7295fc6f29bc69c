// POST /api/staff/password/change: the signed-in user, whatever the role,
// changes their own password by giving the current one and the new one twice
// (6 to 100 bytes). The session stays signed in.
//
// Like the sign-in, it never holds the store for a password hash: the user
// is read on a read-only connection, the current password checked and the
// new one hashed on the password lane, and the new hash stored by the store
// lane, which reads the user again (another user signed in meanwhile, or a
// password changed since the check, fails as a wrong current password).
// Guesses at the current password are paced by the sign-in's throttle under
// the user's name: both count their wrong passwords together.
#pragma once

#include <string>

#include "backoffice/sign_in_throttle.h"
#include "shell/server/api_state.h"
#include "shell/server/http_types.h"
#include "shell/server/router.h"
#include "store/result.h"
#include "store/row_readers.h"
#include "store/sqlite.h"

namespace kv {

// The signed-in user whose password changes, as stored.
struct PasswordOwner {
  std::string id;
  StaffCredentials stored;
};

// The signed-in user (the staff gate's refusals, with no role list).
Result<PasswordOwner> read_password_owner(sql::Connection& conn);

// Stores `new_hash` for the user read as `checked` and queues the change;
// the user's id, or "400:A senha atual está incorreta." when the signed-in
// user or their stored hash is no longer the one checked.
Result<std::string> store_staff_password(sql::Connection& conn, const PasswordOwner& checked,
                                         const std::string& new_hash);

Step post_staff_password_change(const ApiState& state, const HttpRequest& request, SignInThrottle& throttle);

}  // namespace kv
