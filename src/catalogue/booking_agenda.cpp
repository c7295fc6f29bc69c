/*
 * Builds the agenda reply for the active arena: the arena, its courts, and its non-cancelled
 * bookings for one day or for a date range. load_agenda reads the bookings of `query.date` by
 * default. When both range ends are given, it reads the range instead, optionally limited to one
 * court, and adds per-court booking counts over the whole range. Each booking row is mapped to
 * JSON with its court and then given an `order` member, which summarises the linked order or is
 * null. get_bookings turns the query parameters into an AgendaQuery and runs load_agenda inside a
 * read operation, on the read lane for one day or the report lane for a multi-day range.
 */
#include "catalogue/booking_agenda.h"
#include "catalogue/record_members.h"

#include "shell/server/operation.h"
#include "store/dates.h"
#include "store/list_loaders.h"
#include "store/venue_records.h"

namespace kv {

using nlohmann::json;

namespace {

// Ties at the same start time are ordered by created_at, so bookings sharing a slot always come
// back in the order they were made.
constexpr const char* kDaySql =
    "SELECT * FROM bookings WHERE arena_id = ?1 AND date = ?2 AND status != 'CANCELADO' "
    "ORDER BY start_hour ASC, start_minute ASC, created_at ASC";
constexpr const char* kRangeSql =
    "SELECT * FROM bookings WHERE arena_id = ?1 AND date >= ?2 AND date <= ?3 AND status != 'CANCELADO' "
    "ORDER BY date ASC, start_hour ASC, start_minute ASC, created_at ASC";
constexpr const char* kRangeCourtSql =
    "SELECT * FROM bookings WHERE arena_id = ?1 AND date >= ?2 AND date <= ?3 AND court_id = ?4 "
    "AND status != 'CANCELADO' ORDER BY date ASC, start_hour ASC, start_minute ASC, created_at ASC";
// The counts ignore court_id, so courtCounts still covers every court even when the booking list
// is filtered to one court.
constexpr const char* kCountsSql =
    "SELECT court_id, COUNT(*) FROM bookings WHERE arena_id = ?1 AND date >= ?2 AND date <= ?3 "
    "AND status != 'CANCELADO' GROUP BY court_id";

// The comanda summary of a booking's orderId, null when the order is gone.
Result<json> order_summary(sql::Connection& conn, const std::string& order_id, const RecordIndex& tables) {
  // query_row maps the single row. A missing order comes back as its no-rows error, which is
  // turned into null below; any other error is passed up.
  auto summary = conn.query_row<json>(
      "SELECT id, code, table_id, status FROM orders WHERE id = ?1", {order_id},
      [&](const sql::Row& row) -> Result<json> {
        RecordFields f(row);
        f.text("id", 0).integer("code", 1).text_or_null("tableId", 2).text("status", 3);
        auto table_id = f.read_text_or_null(2);
        // The table member is the table's record from the keyed table list, or null when the order
        // has no table id.
        f.set("table", table_id ? record_for(tables, *table_id) : json(nullptr));
        return f.finish();
      });
  // An order that no longer exists gives null rather than failing the whole agenda.
  if (!summary && summary.error().no_rows()) return json(nullptr);
  return summary;
}

// Whether the query gives a range of days (both ends as dates).
bool asks_range(const AgendaQuery& query) {
  // Only the length of each end is checked, not its format. With either end absent or not 10 bytes
  // long, the query falls back to day mode.
  return query.date_from && query.date_from->size() == 10 && query.date_to && query.date_to->size() == 10;
}

// Whether that range holds more than one day: a report.
bool agenda_spans_days(const AgendaQuery& query) { return asks_range(query) && *query.date_from != *query.date_to; }

}  // namespace

Result<json> load_agenda(sql::Connection& conn, const AgendaQuery& query) {
  KV_ASSIGN(json arena, load_active_arena(conn));
  const std::string arena_id = text_member_or(arena, "id");
  KV_ASSIGN(KeyedList courts, list_courts(conn, arena_id, true));
  KV_ASSIGN(KeyedList tables, list_tables(conn, arena_id, false));

  // In day mode courtCounts stays an empty object and court_id is ignored.
  const bool range = asks_range(query);
  json counts = json::object();
  std::string sql = kDaySql;
  Params params{arena_id, query.date};
  if (range) {
    auto st = conn.prepare(kCountsSql);
    if (!st) return st.error();
    KV_TRY(st->for_each({arena_id, *query.date_from, *query.date_to}, [&](const sql::Row& row) -> Status {
      auto court_id = row.get<std::string>(0);
      auto count = row.get<std::int64_t>(1);
      // Rows whose court id or count cannot be read are left out of the counts.
      if (court_id && count) counts[*court_id] = *count;
      return {};
    }));
    // The range parameters replace the day parameters. kRangeCourtSql binds the court as ?4, so
    // the court id is appended last.
    params = {arena_id, *query.date_from, *query.date_to};
    sql = kRangeSql;
    if (query.court_id && !query.court_id->empty()) {
      sql = kRangeCourtSql;
      params.push_back(*query.court_id);
    }
  }
  auto st = conn.prepare(sql);
  if (!st) return st.error();
  KV_ASSIGN(std::vector<json> bookings, map_rows_leniently(*st, params, [&](const sql::Row& row) {
              return booking_row_to_json(row, courts.by_id);
            }));
  for (json& booking : bookings) {
    auto order_id = booking.find("orderId");
    // Only a string orderId is looked up; an absent or null one gives "order": null, so every
    // booking carries the member.
    if (order_id != booking.end() && order_id->is_string()) {
      // This is one extra query per linked booking, and any failure other than a missing order
      // fails the whole agenda.
      KV_ASSIGN(booking["order"], order_summary(conn, *order_id, tables.by_id));
    } else {
      booking["order"] = nullptr;
    }
  }
  // "date" echoes query.date even in range mode, where it is the given date parameter or today.
  return json{{"arena", arena}, {"courts", courts.list}, {"bookings", bookings}, {"courtCounts", counts},
              {"date", query.date}};
}

Step get_bookings(const ApiState& state, const HttpRequest& request) {
  AgendaQuery query;
  auto param = [&](const char* name) -> std::optional<std::string> {
    auto it = request.query_params.find(name);
    if (it == request.query_params.end()) return std::nullopt;
    return it->second;
  };
  // Without a date parameter, day mode shows today's local date.
  query.date = param("date").value_or(today_local_date());
  query.date_from = param("dateFrom");
  query.date_to = param("dateTo");
  query.court_id = param("courtId");
  // A day is the till's read; several days are a report, read beside it.
  return Step::then(agenda_spans_days(query) ? Lane::Report : Lane::Read, [state, query]() -> Step {
    return run_read_operation(state, kPlainErrors, [&](sql::Connection& conn) -> Result<HttpResponse> {
      KV_ASSIGN(json reply, load_agenda(conn, query));
      return HttpResponse::json(200, reply);
    });
  });
}

}  // namespace kv
