// The owner keeps the staff: POST /api/staff creates a user, PATCH
// /api/staff/{id} changes one, DELETE /api/staff/{id} removes one.
//
// Usernames are stored trimmed and lower-cased and are unique per arena
// (case-insensitive); passwords are stored only as salted hashes. The owner
// cannot switch off or remove their own user, nor change their own username.
// Removing a user deletes their time-clock entries and detaches their items,
// payments and cash-register shifts.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/server/api_state.h"
#include "shell/server/http_types.h"
#include "shell/server/router.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

inline constexpr const char* kStaffFieldsText =
    "Informe nome, usuário (mín. 2 caracteres) e senha (mín. 4 caracteres).";

struct NewStaffUser {
  std::string name, username, password, role, phone, document, notes;
  bool active = true;
};

// {"staff": StaffUserRecord}; `hash` is the hash of user.password.
Result<nlohmann::json> create_staff_user(sql::Connection& conn, const NewStaffUser& user, const std::string& hash);
// {"staff": the merged record without createdAt}; `new_hash` is the hash of
// the body's password when it sets one.
Result<nlohmann::json> update_staff_user(sql::Connection& conn, const std::string& staff_id,
                                         const nlohmann::json& body, const std::optional<std::string>& new_hash);
// {"ok": true}.
Result<nlohmann::json> remove_staff_user(sql::Connection& conn, const std::string& staff_id);

// The password a creation or change sets is hashed on the password lane,
// never under the store lock.
Step post_staff(const ApiState& state, const HttpRequest& request);
Step patch_staff_user(const ApiState& state, const HttpRequest& request);
HttpResponse delete_staff_user(const ApiState& state, const HttpRequest& request);

}  // namespace kv
