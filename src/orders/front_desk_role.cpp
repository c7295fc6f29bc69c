/*
 * Passes when no staff id is signed in; otherwise only a current role of RECEPCIONISTA or DONO
 * passes.
 */
#include "orders/front_desk_role.h"

#include "store/staff_lookups.h"
#include "store/staff_session.h"

namespace kv {

bool front_desk_or_nobody_signed_in(sql::Connection& conn) {
  if (!get_current_staff_id(conn)) return true;
  const auto role = current_staff_role(conn);
  return role && (*role == "RECEPCIONISTA" || *role == "DONO");
}

}  // namespace kv
