/*
 * Picks the active arena: the stored id while it still names an arena, otherwise the latest arena.
 */
#include "store/active_arena.h"

#include <utility>

#include "store/row_readers.h"
#include "store/value_readers.h"

namespace kv {

Result<std::string> resolve_active_arena_id(sql::Connection& conn) {
  auto stored = query_active_arena_meta(conn);
  if (stored) {
    // If the stored id cannot be read or its existence cannot be checked, the code falls through
    // to the latest arena.
    auto count = query_arena_exists_count(conn, {*stored});
    if (count && *count > 0) return std::move(stored).value();
  }
  auto latest = query_latest_arena_id(conn);
  if (!latest) return Error(kArenaNotFoundPrefix + latest.error().message);
  return latest;
}

}  // namespace kv
