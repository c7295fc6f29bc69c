/*
 * Builds the cashier screen's JSON for the active arena from several reads on one connection.
 * Today is the span from the local day's start to the next day's start in UTC; today's payments
 * with their comanda and table come from one query, and their comandas' items from one more. One
 * loop over those payments sums them by method and breakdown group, adds each comanda's area sales
 * once and writes the payment list. An open shift's payments since openedAt are summed separately,
 * and each open comanda's remaining balance is computed from its items and payments.
 */
#include "backoffice/cashier_summary.h"

#include <map>
#include <set>

#include "backoffice/comanda_items_summary.h"
#include "backoffice/method_breakdown.h"
#include "shell/server/operation.h"
#include "store/active_arena.h"
#include "store/dates.h"
#include "store/labels.h"
#include "store/list_loaders.h"
#include "store/order_totals.h"
#include "store/register_staff_records.h"
#include "store/row_reader.h"
#include "store/value_readers.h"
#include "store/vocabularies.h"

namespace kv {

using nlohmann::json;

namespace {

// The payments drive these joins (CROSS JOIN keeps that order in SQLite):
// their created_at index gives the period's rows, already in order, instead
// of every comanda of the arena.
constexpr std::string_view kTodayPaymentsSql =
    "SELECT p.id, p.order_id, p.amount_cents, p.method, p.payer_name, p.notes, p.created_at, "
    "o.code, o.status, o.customer_name, t.label FROM payments p CROSS JOIN orders o ON o.id = p.order_id "
    "LEFT JOIN tables_map t ON t.id = o.table_id WHERE o.arena_id = ?1 AND p.created_at >= ?2 "
    "AND p.created_at < ?3 ORDER BY p.created_at DESC";
// Unlike the day's query, this has no upper bound: everything paid since the shift opened, later
// days included.
constexpr std::string_view kShiftPaymentsSql =
    "SELECT p.amount_cents, p.method, p.notes FROM payments p CROSS JOIN orders o ON o.id = p.order_id "
    "WHERE o.arena_id = ?1 AND p.created_at >= ?2";
// Each id returned here costs two more reads below, one for items and one for payments.
constexpr std::string_view kOpenOrderIdsSql = "SELECT id FROM orders WHERE arena_id = ?1 AND status = 'ABERTA'";
// The comandas of today's payments, for their items.
constexpr std::string_view kTodayPaidOrderIdsSql =
    "SELECT p.order_id FROM payments p CROSS JOIN orders o ON o.id = p.order_id WHERE o.arena_id = ?1 "
    "AND p.created_at >= ?2 AND p.created_at < ?3";

// Fields follow the order and types of kTodayPaymentsSql's columns, since read_today_payments
// builds this with make_from_tuple; table_label is optional because the table join is a LEFT JOIN.
struct CashierPayment {
  std::string id, order_id;
  int64_t amount_cents = 0;
  std::string method, payer_name, notes, created_at;
  int64_t code = 0;
  std::string status, customer_name;
  std::optional<std::string> table_label;
};

// Area totals in the fixed order BAR, COZINHA, QUADRA.
struct AreaTotals {
  // Each pair is (revenue in cents, quantity); the three areas start at zero.
  std::map<std::string, std::pair<int64_t, int64_t>> by_area{
      {"BAR", {0, 0}}, {"COZINHA", {0, 0}}, {"QUADRA", {0, 0}}};
};

Result<std::vector<CashierPayment>> read_today_payments(sql::Connection& conn, const std::string& arena_id,
                                                        const std::string& start, const std::string& end) {
  KV_ASSIGN(auto st, conn.prepare(kTodayPaymentsSql));
  std::vector<CashierPayment> out;
  // A row whose columns don't read as the expected types stops the read and is returned as the
  // error, not skipped.
  KV_TRY(st.for_each({arena_id, start, end}, [&](const sql::Row& row) -> Status {
    auto cols = read_columns<std::string, std::string, int64_t, std::string, std::string, std::string,
                             std::string, int64_t, std::string, std::string, std::optional<std::string>>(row);
    if (!cols) return std::move(cols).error();
    out.push_back(std::make_from_tuple<CashierPayment>(std::move(cols).value()));
    return {};
  }));
  return out;
}

Result<json> open_shift_figures(sql::Connection& conn, const std::string& arena_id, const std::string& since) {
  KV_ASSIGN(auto st, conn.prepare(kShiftPaymentsSql));
  int64_t cash = 0, received = 0;
  MethodBreakdown breakdown;
  KV_TRY(st.for_each({arena_id, since}, [&](const sql::Row& row) -> Status {
    auto cols = read_columns<int64_t, std::string, std::string>(row);
    if (!cols) return std::move(cols).error();
    const auto& [amount, method, notes] = *cols;
    // Only DINHEIRO counts as cash, while every method counts as received: 5000 in DINHEIRO and
    // 3000 in PIX give cash 5000 and received 8000.
    if (method == "DINHEIRO") cash = saturating_add(cash, amount);
    breakdown.add(cashier_breakdown_group(notes, method), amount);
    received = saturating_add(received, amount);
    return {};
  }));
  return json{{"shiftCashCents", cash}, {"shiftReceivedCents", received}, {"shiftByMethodDetail", breakdown.rows()}};
}

}  // namespace

Result<json> build_cashier_summary(sql::Connection& conn) {
  KV_ASSIGN(std::string arena_id, resolve_active_arena_id(conn));
  const std::string today = today_local_date();
  const std::string start = local_day_start_utc(today);
  // A payment exactly at the next local midnight falls outside, since the end bound is exclusive.
  const std::string end = local_day_start_utc(add_days_to_date(today, 1));

  json register_record = nullptr;
  // No register at all leaves register as null; any other read error fails the whole summary.
  auto found = query_cash_register_record(conn, arena_id);
  if (found) {
    register_record = std::move(found).value();
  } else if (!found.error().no_rows()) {
    return std::move(found).error();
  }
  // Shift figures are read only for an open shift; a latest shift that is closed keeps them at
  // zero.
  const bool shift_open = register_record.is_object() && register_record.value("status", "") == "ABERTO";

  KV_ASSIGN(auto today_payments, read_today_payments(conn, arena_id, start, end));
  KV_ASSIGN(auto comanda_items, read_comanda_items(conn, kTodayPaidOrderIdsSql, {arena_id, start, end}));
  const ComandaItems no_items;
  // The four methods always appear, at zero when unpaid today; a payment with another method adds
  // its own key.
  json by_method{{"PIX", 0}, {"DINHEIRO", 0}, {"CREDITO", 0}, {"DEBITO", 0}};
  MethodBreakdown breakdown;
  AreaTotals areas;
  std::set<std::string> counted_orders;
  int64_t received_today = 0;
  json payments = json::array();
  for (const auto& p : today_payments) {
    by_method[p.method] = saturating_add(integer_member(by_method, p.method.c_str()), p.amount_cents);
    breakdown.add(cashier_breakdown_group(p.notes, p.method), p.amount_cents);
    received_today = saturating_add(received_today, p.amount_cents);
    auto found = comanda_items.find(p.order_id);
    // A comanda with no readable non-cancelled items uses an empty summary: no areas and
    // itemsCount 0.
    const ComandaItems& items = found == comanda_items.end() ? no_items : found->second;
    // A comanda paid several times today counts its items once.
    if (counted_orders.insert(p.order_id).second) {
      for (const auto& [area, sales] : items.sales_by_area) {
        auto& totals = areas.by_area[area];
        totals.first = saturating_add(totals.first, sales.first);
        totals.second = saturating_add(totals.second, sales.second);
      }
    }
    // Unlike the area sales, the areas and itemsCount are repeated on every payment of the
    // comanda.
    const ComandaItemsSummary& summary = items.summary;
    auto channel = payment_channel_of(p.notes, p.method);
    payments.push_back(json{
        {"id", p.id},
        {"orderId", p.order_id},
        {"amountCents", p.amount_cents},
        {"method", p.method},
        {"payerName", p.payer_name},
        {"notes", p.notes},
        {"paymentChannel", channel.channel},
        {"mpPaymentId", channel.payment_id ? json(*channel.payment_id) : json(nullptr)},
        {"areas", summary.areas},
        {"itemsCount", summary.items_count},
        {"createdAt", p.created_at},
        {"order",
         {{"id", p.order_id},
          {"code", p.code},
          {"status", p.status},
          {"customerName", p.customer_name},
          {"table", p.table_label ? json{{"label", *p.table_label}} : json(nullptr)}}}});
  }

  json sales_by_area = json::array();
  for (const char* area : {"BAR", "COZINHA", "QUADRA"}) {
    const auto& [revenue, count] = areas.by_area[area];
    // Areas with neither revenue nor items today are left out of salesByAreaToday.
    if (revenue <= 0 && count <= 0) continue;
    sales_by_area.push_back(
        json{{"area", area}, {"label", area_label(area)}, {"revenueCents", revenue}, {"itemsCount", count}});
  }

  json shift{{"shiftCashCents", 0}, {"shiftReceivedCents", 0}, {"shiftByMethodDetail", json::array()}};
  if (shift_open) {
    // openedAt is the shift's start as stored; payments at or after it are summed.
    KV_ASSIGN(shift, open_shift_figures(conn, arena_id, register_record.value("openedAt", "")));
  }

  KV_ASSIGN(auto open_ids, collect_text_column(conn, kOpenOrderIdsSql, {arena_id}));
  int64_t open_balance = 0;
  for (const auto& id : open_ids) {
    KV_ASSIGN(auto items, list_order_items(conn, id));
    KV_ASSIGN(auto order_payments, list_order_payments(conn, id));
    // Each open comanda adds what it still owes, from its items and its payments.
    open_balance = saturating_add(open_balance, order_totals(items, order_payments).remaining_cents);
  }
  // A count that cannot be read is reported as zero rather than failing the summary.
  auto closed_today = count_closed_orders_between(conn, arena_id, start, end);

  return json{{"register", std::move(register_record)},
              {"receivedTodayCents", received_today},
              {"openBalanceCents", open_balance},
              {"openOrdersCount", static_cast<int64_t>(open_ids.size())},
              {"closedOrdersTodayCount", closed_today ? *closed_today : 0},
              {"shiftCashCents", shift["shiftCashCents"]},
              {"shiftReceivedCents", shift["shiftReceivedCents"]},
              {"shiftByMethodDetail", shift["shiftByMethodDetail"]},
              {"byMethod", std::move(by_method)},
              {"byMethodDetail", breakdown.rows()},
              {"salesByAreaToday", std::move(sales_by_area)},
              {"payments", std::move(payments)}};
}

HttpResponse get_cashier(const ApiState& state, const HttpRequest&) {
  // The summary goes out as JSON with status 200; errors are mapped through kPlainErrors.
  return run_read_operation(state, kPlainErrors, [](sql::Connection& conn) -> Result<HttpResponse> {
    KV_ASSIGN(json summary, build_cashier_summary(conn));
    return HttpResponse::json(200, summary);
  });
}

}  // namespace kv
