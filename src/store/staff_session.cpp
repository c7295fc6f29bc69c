/*
 * Keeps the current staff id in sync_meta under current_staff_id. A non-empty id is upserted, and
 * none or an empty id deletes the row.
 */
#include "store/staff_session.h"

#include "store/value_readers.h"

namespace kv {

std::optional<std::string> get_current_staff_id(sql::Connection& conn) {
  auto value = query_current_staff_id(conn);
  // A failed read and an empty stored value both count as signed out.
  if (!value || value->empty()) return std::nullopt;
  return std::move(value).value();
}

Status set_current_staff_id(sql::Connection& conn, std::optional<std::string_view> staff_id) {
  if (staff_id && !staff_id->empty()) {
    KV_TRY(conn.execute(
        "INSERT INTO sync_meta(key, value) VALUES ('current_staff_id', ?1) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        {*staff_id}));
  } else {
    KV_TRY(conn.execute("DELETE FROM sync_meta WHERE key = 'current_staff_id'"));
  }
  return {};
}

}  // namespace kv
