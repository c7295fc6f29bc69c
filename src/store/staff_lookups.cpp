/*
 * Looks up the signed-in staff id and passes it to the active-staff readers to get the user's name
 * or upper-cased role. Checks whether an arena has an open register by turning a no-row read into
 * false.
 */
#include "store/staff_lookups.h"

#include "store/staff_session.h"
#include "store/unicode_text.h"
#include "store/value_readers.h"

namespace kv {

namespace {

// No stored id and a failed or empty-handed read both give none.
std::optional<std::string> active_staff_text(sql::Connection& conn, const TextReader& reader) {
  auto staff_id = get_current_staff_id(conn);
  if (!staff_id) return std::nullopt;
  auto value = reader(conn, {*staff_id});
  if (!value) return std::nullopt;
  return std::move(value).value();
}

}  // namespace

std::optional<std::string> current_staff_name(sql::Connection& conn) {
  return active_staff_text(conn, query_active_staff_name);
}

std::optional<std::string> current_staff_role(sql::Connection& conn) {
  auto role = active_staff_text(conn, query_active_staff_role);
  if (!role) return std::nullopt;
  return upper_text(*role);
}

Result<bool> has_open_cash_register(sql::Connection& conn, const std::string& arena_id) {
  auto id = query_open_register_id(conn, {arena_id});
  if (id) return true;
  // Only a no-row error means "closed"; any other error is passed on.
  if (id.error().no_rows()) return false;
  return std::move(id).error();
}

}  // namespace kv
