/*
 * Turns the signed-in staff user into a profile object and checks it against a list of allowed
 * roles. require_staff_session reads the session's staff id and loads the profile through
 * load_staff_profile, which combines the user row with the user's open time-clock entry. It then
 * compares the upper-cased role against the allowed list. A missing or inactive user comes back as
 * an empty optional rather than an error, so the gate can answer 401 instead of 500.
 */
#include "backoffice/staff_gate.h"

#include <algorithm>

#include "store/json_fields.h"
#include "store/register_staff_records.h"
#include "store/row_readers.h"
#include "store/staff_session.h"
#include "store/unicode_text.h"

namespace kv {

using nlohmann::json;

bool is_staff_role(std::string_view role) {
  return std::find(std::begin(kAllStaffRoles), std::end(kAllStaffRoles), role) != std::end(kAllStaffRoles);
}

Result<std::optional<json>> load_staff_profile(sql::Connection& conn, const std::string& staff_id) {
  auto user = query_staff_user_by_id(conn, {staff_id});
  if (!user) {
    // A user that cannot be found is not a database failure, so the empty optional lets the caller
    // refuse with 401.
    if (user.error().no_rows()) return std::optional<json>();
    return std::move(user).error();
  }
  if (user->active == 0) return std::optional<json>();
  json open_clock = nullptr;
  // When there is no open entry (no rows), openClock stays null. Any other query error ends the
  // load.
  auto clock = query_one_as<json>(conn, kOpenTimeClockSql, {staff_id}, &open_time_clock_row_to_json);
  if (clock) {
    open_clock = std::move(clock).value();
  } else if (!clock.error().no_rows()) {
    return std::move(clock).error();
  }
  return std::optional<json>(json{{"id", user->id},
                                  {"arenaId", user->arena_id},
                                  {"name", user->name},
                                  {"username", user->username},
                                  {"role", user->role},
                                  {"phone", user->phone},
                                  {"document", user->document},
                                  {"active", true},
                                  {"openClock", std::move(open_clock)}});
}

Result<json> require_staff_session(sql::Connection& conn, std::optional<std::span<const std::string_view>> roles) {
  auto staff_id = get_current_staff_id(conn);
  if (!staff_id) return Error("401:Faça login para continuar.");
  auto profile = load_staff_profile(conn, *staff_id);
  if (!profile) return Error("500:" + profile.error().message);
  if (!*profile) return Error("401:Sessão expirada. Entre novamente.");
  json out = std::move(**profile);
  if (roles) {
    // The comparison uses the upper-cased role, so a stored "dono" passes kOwnerOnly. The allowed
    // lists must therefore hold upper-case names.
    const std::string role = profile_role(out);
    if (std::find(roles->begin(), roles->end(), role) == roles->end())
      return Error("403:Sem permissão para esta ação.");
  }
  return out;
}

std::string profile_id(const json& profile) { return json_get_string(profile, "id").value_or(""); }

std::string profile_role(const json& profile) { return upper_text(json_get_string(profile, "role").value_or("")); }

}  // namespace kv
