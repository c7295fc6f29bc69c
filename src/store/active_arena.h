// The active arena: the arena every local API body works on.
//
// It is the arena named by sync metadata key active_arena_id while that arena
// exists; otherwise the most recently updated arena, the earliest created
// among equals. Runs on a connection the caller already holds; the stored id
// is only ever written by the snapshot apply.
#pragma once

#include <string>

#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

inline constexpr const char* kArenaNotFoundPrefix = "Arena não encontrada no banco local: ";

// The active arena's id, or "Arena não encontrada no banco local: " followed
// by the database's message ("Query returned no rows" with no arena at all).
Result<std::string> resolve_active_arena_id(sql::Connection& conn);

}  // namespace kv
