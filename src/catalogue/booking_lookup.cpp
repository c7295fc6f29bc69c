/*
 * Finds the active arena's bookings by reservation code or by the end of the customer's phone
 * number. The handler trims and upper-cases the q parameter once. lookup_bookings loads the 200
 * most recent-dated bookings with their courts and keeps those that booking_matches_lookup
 * accepts. The filter runs in memory after the window is taken.
 */
#include "catalogue/booking_lookup.h"
#include "catalogue/record_members.h"

#include "shell/server/operation.h"
#include "store/active_arena.h"
#include "store/list_loaders.h"
#include "store/text_filters.h"
#include "store/unicode_text.h"
#include "store/venue_records.h"

namespace kv {

using nlohmann::json;

namespace {

bool ends_with(const std::string& text, const std::string& tail) {
  // Compares the tail in place; a tail longer than the text never matches.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool booking_matches_lookup(const std::string& query, const std::string& query_digits, const json& booking) {
  // The code is upper-cased and searched for the query as a substring. An empty query never
  // matches by code.
  if (!query.empty() && upper_text(text_member_or(booking, "reservationCode")).find(query) != std::string::npos)
    return true;
  // Only digits are compared: for example, a query of "ab-1234" gives 1234, which matches a phone
  // whose digits end in 1234. Fewer than four digits never match by phone.
  return query_digits.size() >= 4 && ends_with(keep_digits(text_member_or(booking, "customerPhone")), query_digits);
}

Result<json> lookup_bookings(sql::Connection& conn, const std::string& query) {
  KV_ASSIGN(std::string arena_id, resolve_active_arena_id(conn));
  KV_ASSIGN(KeyedList courts, list_courts(conn, arena_id, false));
  const std::string digits = keep_digits(query);
  // Matches older than the 200-row window are never found.
  auto st = conn.prepare("SELECT * FROM bookings WHERE arena_id = ?1 ORDER BY date DESC, start_hour ASC LIMIT 200");
  if (!st) return st.error();
  KV_ASSIGN(std::vector<json> bookings, map_rows_leniently(*st, {arena_id}, [&](const sql::Row& row) {
              return booking_row_to_json(row, courts.by_id);
            }));
  json found = json::array();
  for (json& booking : bookings)
    if (booking_matches_lookup(query, digits, booking)) found.push_back(std::move(booking));
  return json{{"bookings", found}};
}

HttpResponse get_bookings_lookup(const ApiState& state, const HttpRequest& request) {
  auto q = request.query_params.find("q");
  // A missing q becomes an empty query, which matches no booking.
  const std::string query = upper_text(trim_text(q == request.query_params.end() ? std::string() : q->second));
  return run_read_operation(state, kPlainErrors, [&](sql::Connection& conn) -> Result<HttpResponse> {
    KV_ASSIGN(json reply, lookup_bookings(conn, query));
    return HttpResponse::json(200, reply);
  });
}

}  // namespace kv
