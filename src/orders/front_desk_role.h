// The front-desk rule: taking payments, cancelling launched items and
// closing or cancelling comandas belong to reception and the owner.
//
// While nobody is signed in the point of sale runs unattended and everything
// is allowed. Once someone is signed in, only an active user whose role is
// RECEPCIONISTA or DONO passes; a signed-in id whose user is missing or no
// longer active has no role and is refused.
#pragma once

#include "store/sqlite.h"

namespace kv {

bool front_desk_or_nobody_signed_in(sql::Connection& conn);

}  // namespace kv
