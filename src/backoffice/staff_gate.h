// The staff session gate: who is signed in, and may they do this?
//
// The installation has one staff session (store/staff_session.h). The staff
// operations call require_staff_session first, on the connection their body
// already holds. A refusal is a staff failure text, "<status>:<message>":
//   401 "Faça login para continuar."        nobody signed in
//   401 "Sessão expirada. Entre novamente." the user is gone or inactive
//   403 "Sem permissão para esta ação."      the role is not allowed
//   500 the database's message              the user could not be read
// The gate never changes the session: a stale one keeps failing until the
// next sign-in or sign-out.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

namespace staff_role {
inline constexpr std::string_view kDono = "DONO";
inline constexpr std::string_view kRecepcionista = "RECEPCIONISTA";
inline constexpr std::string_view kGarcom = "GARCOM";
inline constexpr std::string_view kCozinha = "COZINHA";
}  // namespace staff_role

inline constexpr std::string_view kAllStaffRoles[] = {staff_role::kDono, staff_role::kRecepcionista,
                                                      staff_role::kGarcom, staff_role::kCozinha};
inline constexpr std::string_view kOwnerOnly[] = {staff_role::kDono};

bool is_staff_role(std::string_view role);

// StaffProfile of the user: {id, arenaId, name, username, role, phone,
// document, active: true, openClock: {id, clockInAt, notes} or null}. None
// when the user does not exist (in any arena) or is inactive.
Result<std::optional<nlohmann::json>> load_staff_profile(sql::Connection& conn, const std::string& staff_id);

// The signed-in user's StaffProfile, or the gate's failure text. Without
// roles any signed-in active user passes.
Result<nlohmann::json> require_staff_session(sql::Connection& conn,
                                             std::optional<std::span<const std::string_view>> roles = std::nullopt);

// The profile's `id` text (empty when it has none).
std::string profile_id(const nlohmann::json& profile);

// The profile's role upper-cased, as every role check compares it (a role
// that arrived from the remote service as "dono" is DONO); empty when none.
std::string profile_role(const nlohmann::json& profile);

}  // namespace kv
