/*
 * Reads the owner's views of the active arena's staff: a list of users, each with stats over a
 * report period, and one user's detail with recent items, payments and time clocks. Each route
 * checks for an owner session and resolves the arena inside one read operation, then turns rows
 * into JSON through strict_rows, where one unreadable row fails the whole answer. Worked minutes
 * are summed per shift, with open shifts counted up to a single instant taken before the read.
 */
#include "backoffice/staff_directory.h"

#include <algorithm>
#include <chrono>

#include "backoffice/staff_gate.h"
#include "backoffice/request_params.h"
#include "shell/server/operation.h"
#include "store/active_arena.h"
#include "store/clock.h"
#include "store/dates.h"
#include "store/json_fields.h"
#include "store/list_loaders.h"
#include "store/record_fields.h"
#include "store/register_staff_records.h"
#include "store/row_reader.h"
#include "store/row_readers.h"

namespace kv {

using nlohmann::json;

namespace {

constexpr ErrorPrefix kListPrefixes[] = {kStaff401Prefix, kStaff403Prefix};
constexpr ErrorMapping kListErrors{kListPrefixes, 500};
constexpr ErrorPrefix kDetailPrefixes[] = {kStaff401Prefix, kStaff403Prefix, kStaff404Prefix};
constexpr ErrorMapping kDetailErrors{kDetailPrefixes, 500};

// A shift still open is counted whatever its start, so one begun before the period shows up as
// open. A closed shift counts only when it began inside [start, end).
constexpr std::string_view kCountedClocksSql =
    "SELECT id, clock_in_at, clock_out_at, notes FROM staff_time_clocks WHERE staff_user_id = ?1 "
    "AND (clock_out_at IS NULL OR (clock_in_at >= ?2 AND clock_in_at < ?3)) ORDER BY clock_in_at DESC";
// Cancelled items are left out, and each detail list keeps only the 60 newest rows.
constexpr std::string_view kStaffItemsSql =
    "SELECT oi.id, oi.description, oi.quantity, oi.unit_price_cents, oi.total_cents, oi.source, oi.created_at, "
    "o.code, t.label FROM order_items oi JOIN orders o ON o.id = oi.order_id "
    "LEFT JOIN tables_map t ON t.id = o.table_id WHERE oi.staff_user_id = ?1 "
    "AND oi.kitchen_status != 'CANCELADO' ORDER BY oi.created_at DESC LIMIT 60";
constexpr std::string_view kStaffPaymentsSql =
    "SELECT p.id, p.amount_cents, p.method, p.payer_name, p.created_at, o.code, t.label FROM payments p "
    "JOIN orders o ON o.id = p.order_id LEFT JOIN tables_map t ON t.id = o.table_id "
    "WHERE p.staff_user_id = ?1 ORDER BY p.created_at DESC LIMIT 60";
constexpr std::string_view kStaffClocksSql =
    "SELECT id, clock_in_at, clock_out_at, notes FROM staff_time_clocks WHERE staff_user_id = ?1 "
    "ORDER BY clock_in_at DESC LIMIT 60";

constexpr int64_t kMinuteMs = 60000;

// {"label": label}, or null for a comanda without a table.
json table_label_json(const std::optional<std::string>& label) {
  // o.table_id is LEFT JOINed, so a comanda without a table has no label and gets null here.
  return label ? json{{"label", *label}} : json(nullptr);
}

Result<json> staff_item_row_to_json(const sql::Row& row) {
  // The column types follow kStaffItemsSql's SELECT order; only the label may be missing, because
  // of the LEFT JOIN.
  KV_ASSIGN(auto c, (read_columns<std::string, std::string, int64_t, int64_t, int64_t, std::string, std::string,
                                  int64_t, std::optional<std::string>>(row)));
  auto& [id, description, quantity, unit_price, total, source, created_at, code, label] = c;
  return json{{"id", id},
              {"description", description},
              {"quantity", quantity},
              {"unitPriceCents", unit_price},
              {"totalCents", total},
              {"source", source},
              {"createdAt", created_at},
              {"order", {{"code", code}, {"table", table_label_json(label)}}}};
}

Result<json> staff_payment_row_to_json(const sql::Row& row) {
  KV_ASSIGN(auto c, (read_columns<std::string, int64_t, std::string, std::string, std::string, int64_t,
                                  std::optional<std::string>>(row)));
  auto& [id, amount, method, payer, created_at, code, label] = c;
  return json{{"id", id},
              {"amountCents", amount},
              {"method", method},
              {"payerName", payer},
              {"createdAt", created_at},
              {"order", {{"code", code}, {"table", table_label_json(label)}}}};
}

Result<json> time_clock_row_to_json(const sql::Row& row) {
  RecordFields f(row);
  f.text("id", 0).text("clockInAt", 1).text_or_null("clockOutAt", 2).text("notes", 3);
  return f.finish();
}

// Every row through the mapper; the first failure is the error.
Result<json> strict_rows(sql::Connection& conn, std::string_view sql, const std::vector<sql::Param>& params,
                         const std::function<Result<json>(const sql::Row&)>& mapper) {
  KV_ASSIGN(auto rows, conn.query_map<json>(sql, params, mapper));
  return json(std::move(rows));
}

Result<json> staff_stats(sql::Connection& conn, const std::string& staff_id, const ReportPeriod& period,
                         int64_t now_ms, json& open_clock) {
  // Binds ?1, ?2 and ?3 of kCountedClocksSql and of both totals queries.
  const std::vector<sql::Param> range{staff_id, period.start_utc, period.end_utc};
  // A failed totals read is not returned as an error; the stats below report 0 for it instead,
  // whereas a failed clock read fails the list.
  auto items = query_staff_item_totals(conn, range);
  auto payments = query_staff_payment_totals(conn, range);
  KV_ASSIGN(auto clocks, strict_rows(conn, kCountedClocksSql, range, &time_clock_row_to_json));
  int64_t worked = 0;
  open_clock = nullptr;
  for (const auto& clock : clocks) {
    const std::string in = json_get_string(clock, "clockInAt").value_or("");
    const auto out = json_get_string(clock, "clockOutAt");
    // The rows come newest first, so the open clock reported is the most recently started open
    // one.
    if (!out && open_clock.is_null())
      open_clock = json{{"id", clock["id"]}, {"clockInAt", in}, {"notes", clock["notes"]}};
    const int64_t out_ms = out ? rfc3339_to_epoch_ms(*out) : now_ms;
    // Each shift is floored to whole minutes on its own, and a negative span counts as 0. In at
    // 10:00:00 and out at 10:01:59 gives 119000 / 60000 = 1. An open shift from 09:30 with now_ms
    // at 10:00 gives 30.
    worked += std::max<int64_t>(out_ms - rfc3339_to_epoch_ms(in), 0) / kMinuteMs;
  }
  return json{{"launchedCents", items ? items->total_cents : 0},
              {"launchedItemsCount", items ? items->quantity : 0},
              {"receivedCents", payments ? payments->amount_cents : 0},
              {"paymentsCount", payments ? payments->count : 0},
              {"workedMinutes", worked},
              {"shiftsCount", static_cast<int64_t>(clocks.size())}};
}

}  // namespace

Result<json> list_staff_with_stats(sql::Connection& conn, const ReportPeriod& period, int64_t now_ms) {
  KV_TRY(require_staff_session(conn, kOwnerOnly));
  KV_ASSIGN(std::string arena_id, resolve_active_arena_id(conn));
  // Active users come first, then by role and name.
  const std::string sql = "SELECT " + std::string(kStaffUserColumns) +
                          " FROM staff_users WHERE arena_id = ?1 ORDER BY active DESC, role ASC, name ASC";
  KV_ASSIGN(json users, strict_rows(conn, sql, {arena_id}, &staff_user_row_to_json));
  for (auto& user : users) {
    json open_clock;
    // One stats read per user; a user without an id gets "" and so matches no rows.
    KV_ASSIGN(json stats, staff_stats(conn, json_get_string(user, "id").value_or(""), period, now_ms, open_clock));
    user["openClock"] = std::move(open_clock);
    user["stats"] = std::move(stats);
  }
  return json{{"staff", std::move(users)}, {"period", {{"start", period.start_date}, {"end", period.end_date}}}};
}

Result<json> load_staff_detail(sql::Connection& conn, const std::string& staff_id) {
  KV_TRY(require_staff_session(conn, kOwnerOnly));
  KV_ASSIGN(std::string arena_id, resolve_active_arena_id(conn));
  // The lookup needs both the id and the arena, so an id from another arena is a 404 like an
  // unknown one.
  auto user = query_one_as<json>(conn, kStaffUserRecordSql, {staff_id, arena_id}, &staff_user_row_to_json);
  if (!user) {
    if (user.error().no_rows()) return Error("404:Funcionário não encontrado.");
    return std::move(user).error();
  }
  // These lists are not limited to any period; each holds at most the 60 newest rows.
  KV_ASSIGN(json items, strict_rows(conn, kStaffItemsSql, {staff_id}, &staff_item_row_to_json));
  KV_ASSIGN(json payments, strict_rows(conn, kStaffPaymentsSql, {staff_id}, &staff_payment_row_to_json));
  KV_ASSIGN(json clocks, strict_rows(conn, kStaffClocksSql, {staff_id}, &time_clock_row_to_json));
  return json{{"staff", std::move(user).value()},
              {"orderItems", std::move(items)},
              {"payments", std::move(payments)},
              {"timeClocks", std::move(clocks)}};
}

HttpResponse get_staff(const ApiState& state, const HttpRequest& request) {
  const ReportPeriod period = staff_stats_period(query_param(request, "start"), query_param(request, "end"));
  // Taken once before the read, so every open shift in the list is measured up to the same
  // instant.
  const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
  return run_read_operation(state, kListErrors, [&](sql::Connection& conn) -> Result<HttpResponse> {
    KV_ASSIGN(json list, list_staff_with_stats(conn, period, now_ms));
    return HttpResponse::json(200, list);
  });
}

HttpResponse get_staff_user(const ApiState& state, const HttpRequest& request) {
  const std::string id = path_id(request);
  return run_read_operation(state, kDetailErrors, [&](sql::Connection& conn) -> Result<HttpResponse> {
    KV_ASSIGN(json detail, load_staff_detail(conn, id));
    return HttpResponse::json(200, detail);
  });
}

}  // namespace kv
