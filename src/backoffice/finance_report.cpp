#include "backoffice/finance_report.h"

#include <algorithm>

#include "backoffice/comanda_items_summary.h"
#include "backoffice/method_breakdown.h"
#include "backoffice/report_aggregates.h"
#include "backoffice/request_params.h"
#include "shell/server/operation.h"
#include "store/active_arena.h"
#include "store/dates.h"
#include "store/json_fields.h"
#include "store/labels.h"
#include "store/list_loaders.h"
#include "store/order_totals.h"
#include "store/row_reader.h"

namespace kv {

using nlohmann::json;

namespace {

constexpr const char* kBadPeriodText = "Selecione um período válido de até 366 dias.";

// The payments drive the joins with their comandas (CROSS JOIN keeps that
// order in SQLite): their created_at index gives the period's rows, already
// in order, instead of every comanda of the arena.
constexpr std::string_view kPaymentsSql =
    "SELECT p.id, p.order_id, p.method, p.amount_cents, p.payer_name, p.notes, p.created_at, o.code, t.label "
    "FROM payments p CROSS JOIN orders o ON o.id = p.order_id LEFT JOIN tables_map t ON t.id = o.table_id "
    "WHERE o.arena_id = ?1 AND p.created_at >= ?2 AND p.created_at < ?3 ORDER BY p.created_at DESC";
// The comandas of the period's payments, for their items.
constexpr std::string_view kPaidOrderIdsSql =
    "SELECT p.order_id FROM payments p CROSS JOIN orders o ON o.id = p.order_id "
    "WHERE o.arena_id = ?1 AND p.created_at >= ?2 AND p.created_at < ?3";
constexpr std::string_view kBookingsSql =
    "SELECT b.id, b.date, b.start_hour, b.duration_hours, b.paid, b.payment_method, b.price_cents, "
    "b.reservation_code, b.customer_name, b.customer_phone, b.created_at, c.name FROM bookings b "
    "JOIN courts c ON c.id = b.court_id WHERE b.arena_id = ?1 AND b.date >= ?2 AND b.date <= ?3 "
    "AND b.order_id IS NULL AND b.status != 'CANCELADO' ORDER BY b.date DESC, b.start_hour DESC";
constexpr std::string_view kEntriesSql =
    "SELECT id, date, kind, description, method, amount_cents, created_at FROM financial_entries "
    "WHERE arena_id = ?1 AND date >= ?2 AND date <= ?3 AND voided_at IS NULL "
    "ORDER BY date DESC, created_at DESC";
constexpr std::string_view kOpenOrdersSql =
    "SELECT o.id, o.code, o.opened_at, o.customer_name, t.label FROM orders o "
    "LEFT JOIN tables_map t ON t.id = o.table_id WHERE o.arena_id = ?1 AND o.status = 'ABERTA' "
    "AND o.opened_at >= ?2 AND o.opened_at < ?3 ORDER BY o.opened_at ASC";
constexpr std::string_view kRegistersSql =
    "SELECT id, opened_at, closed_at, opening_cents, closing_cents, status FROM cash_registers "
    "WHERE arena_id = ?1 AND ((opened_at >= ?2 AND opened_at < ?3) OR (closed_at >= ?2 AND closed_at < ?3)) "
    "ORDER BY opened_at DESC";

using Visitor = std::function<void(const sql::Row&)>;

// Runs the statement and hands every row to `visit`; a statement that cannot
// be prepared or run is the error. Rows of unexpected types are the
// visitor's to skip.
Status each_row(sql::Connection& conn, std::string_view sql, const std::vector<sql::Param>& params,
                const Visitor& visit) {
  KV_ASSIGN(auto st, conn.prepare(sql));
  return st.for_each(params, [&](const sql::Row& row) -> Status {
    visit(row);
    return {};
  });
}

std::string comanda_label(int64_t code) { return "Comanda #" + std::to_string(code); }

// local_date_of for the payments' times, which come newest first: the local
// day found last is tried first, by comparing a stored UTC time with that
// day's UTC bounds as text (which needs the stored form, milliseconds and
// "Z"; any other text is converted on its own).
class PaymentDates {
 public:
  std::string of(const std::string& utc) {
    const bool stored_form = utc.size() == 24 && utc[10] == 'T' && utc[19] == '.' && utc.back() == 'Z';
    if (!stored_form) return local_date_of(utc);
    if (!date_.empty() && utc >= start_ && utc < end_) return date_;
    date_ = local_date_of(utc);
    start_ = local_day_start_utc(date_);
    end_ = local_day_start_utc(add_days_to_date(date_, 1));
    return date_;
  }

 private:
  std::string date_, start_, end_;
};

std::string join_non_empty(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += " · ";
    out += part;
  }
  return out;
}

json open_item_of(const json& movement) {
  return json{{"id", movement["id"]},
              {"date", movement["date"]},
              {"description", movement["description"]},
              {"reference", movement["reference"]},
              {"amountCents", movement["amountCents"]}};
}

json open_totals(const json& items) {
  int64_t cents = 0;
  for (const auto& item : items) cents = saturating_add(cents, integer_member(item, "amountCents"));
  return json{{"count", items.size()}, {"cents", cents}, {"items", items}};
}

// Movement order: date, then createdAt, both newest first as byte-wise text;
// a missing value sorts last; equal ones keep their order. The keys are read
// once per movement, not once per comparison.
void sort_movements(std::vector<json>& movements) {
  auto text = [](const json& m, const char* member) { return json_get_string(m, member).value_or(""); };
  struct Keyed {
    std::string date, created_at;
    std::size_t index;
  };
  std::vector<Keyed> keys;
  keys.reserve(movements.size());
  for (std::size_t i = 0; i < movements.size(); ++i)
    keys.push_back(Keyed{text(movements[i], "date"), text(movements[i], "createdAt"), i});
  std::stable_sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
    if (a.date != b.date) return a.date > b.date;
    return a.created_at > b.created_at;
  });
  std::vector<json> sorted;
  sorted.reserve(movements.size());
  for (const Keyed& k : keys) sorted.push_back(std::move(movements[k.index]));
  movements = std::move(sorted);
}

}  // namespace

Result<json> build_finance_report(sql::Connection& conn, const ReportPeriod& period) {
  KV_ASSIGN(std::string arena_id, resolve_active_arena_id(conn));
  const std::vector<sql::Param> utc_range{arena_id, period.start_utc, period.end_utc};
  const std::vector<sql::Param> date_range{arena_id, period.start_date, period.end_date};
  std::vector<json> movements;
  std::optional<Error> failure;

  // Comanda payments, with what their comandas hold (each comanda's items
  // read once, however many of its payments the period has).
  KV_ASSIGN(auto comanda_items, read_comanda_items(conn, kPaidOrderIdsSql, utc_range));
  const ComandaItems no_items;
  PaymentDates dates;
  KV_TRY(each_row(conn, kPaymentsSql, utc_range, [&](const sql::Row& row) {
    auto cols = read_columns<std::string, std::string, std::string, int64_t, std::string, std::string,
                             std::string, int64_t, std::optional<std::string>>(row);
    if (!cols) return;
    const auto& [id, order_id, method, amount, payer, notes, created_at, code, table_label] = *cols;
    auto found = comanda_items.find(order_id);
    const ComandaItemsSummary& summary = (found == comanda_items.end() ? no_items : found->second).summary;
    auto channel = payment_channel_of(notes, method);
    movements.push_back(json{
        {"id", id},
        {"date", dates.of(created_at)},
        {"createdAt", created_at},
        {"kind", "RECEITA"},
        {"source", "COMANDA"},
        {"description", table_label ? *table_label : comanda_label(code)},
        {"reference", payer.empty() ? comanda_label(code) : payer},
        {"method", method},
        {"amountCents", amount},
        {"paymentChannel", channel.channel},
        {"mpPaymentId", channel.payment_id ? json(*channel.payment_id) : json(nullptr)},
        {"areas", summary.areas},
        {"itemsCount", summary.items_count},
        {"orderId", order_id},
        {"orderCode", code}});
  }));

  // Bookings without a comanda.
  int64_t paid_booking_cents = 0, paid_booking_count = 0;
  json open_bookings = json::array();
  KV_TRY(each_row(conn, kBookingsSql, date_range, [&](const sql::Row& row) {
    auto cols = read_columns<std::string, std::string, int64_t, int64_t, int64_t, std::string, int64_t,
                             std::string, std::string, std::string, std::string, std::string>(row);
    if (!cols) return;
    const auto& [id, date, start_hour, duration, paid, method, price, code, customer, phone, created_at,
                 court] = *cols;
    json movement{{"id", id},
                  {"date", date},
                  {"createdAt", created_at},
                  {"description", court},
                  {"reference", join_non_empty({code, customer})},
                  {"method", method},
                  {"amountCents", price},
                  {"paymentChannel", method == "PIX_ONLINE"      ? "MP_PIX_QR"
                                     : method == "CARTAO_ONLINE" ? "MP_CHECKOUT"
                                                                 : "MANUAL"},
                  {"mpPaymentId", nullptr},
                  {"areas", json::array({"QUADRA"})},
                  {"itemsCount", 1},
                  {"bookingDetail",
                   {{"courtName", court},
                    {"date", date},
                    {"startHour", start_hour},
                    {"durationHours", duration},
                    {"customerName", customer},
                    {"customerPhone", phone},
                    {"reservationCode", code.empty() ? json(nullptr) : json(code)}}}};
    if (paid != 0) {
      movement["kind"] = "RECEITA";
      movement["source"] = "RESERVA";
      paid_booking_cents = saturating_add(paid_booking_cents, price);
      paid_booking_count += 1;
      movements.push_back(std::move(movement));
    } else {
      open_bookings.push_back(open_item_of(movement));
    }
  }));

  // Manual entries.
  KV_TRY(each_row(conn, kEntriesSql, date_range, [&](const sql::Row& row) {
    auto cols = read_columns<std::string, std::string, std::string, std::string, std::string, int64_t,
                             std::string>(row);
    if (!cols) return;
    const auto& [id, date, kind, description, method, amount, created_at] = *cols;
    movements.push_back(json{{"id", id},
                             {"date", date},
                             {"createdAt", created_at},
                             {"kind", kind == "DESPESA" ? "DESPESA" : "RECEITA"},
                             {"source", "MANUAL"},
                             {"description", description},
                             {"reference", ""},
                             {"method", method},
                             {"amountCents", amount},
                             {"paymentChannel", "MANUAL"},
                             {"mpPaymentId", nullptr},
                             {"areas", json::array()}});
  }));

  sort_movements(movements);
  auto breakdown = build_payment_breakdown(movements);
  KV_ASSIGN(auto aggregates,
            aggregate_closed_items(conn, arena_id, period, paid_booking_cents, paid_booking_count));

  // Comandas opened in the period that still owe something.
  json open_orders = json::array();
  KV_TRY(each_row(conn, kOpenOrdersSql, utc_range, [&](const sql::Row& row) {
    if (failure) return;
    auto cols = read_columns<std::string, int64_t, std::string, std::string, std::optional<std::string>>(row);
    if (!cols) return;
    const auto& [id, code, opened_at, customer, table_label] = *cols;
    auto items = list_order_items(conn, id);
    if (!items) {
      failure = std::move(items).error();
      return;
    }
    auto payments = list_order_payments(conn, id);
    if (!payments) {
      failure = std::move(payments).error();
      return;
    }
    const int64_t remaining = order_totals(*items, *payments).remaining_cents;
    if (remaining <= 0) return;
    open_orders.push_back(
        json{{"id", id},
             {"date", local_date_of(opened_at)},
             {"description", table_label ? *table_label : comanda_label(code)},
             {"reference", join_non_empty({table_label ? comanda_label(code) : std::string(), customer})},
             {"amountCents", remaining}});
  }));
  if (failure) return std::move(*failure);

  // Shifts opened or closed in the period.
  json registers = json::array();
  KV_TRY(each_row(conn, kRegistersSql, utc_range, [&](const sql::Row& row) {
    auto cols = read_columns<std::string, std::string, std::optional<std::string>, int64_t,
                             std::optional<int64_t>, std::string>(row);
    if (!cols) return;
    const auto& [id, opened_at, closed_at, opening, closing, status] = *cols;
    registers.push_back(json{{"id", id},
                             {"openedAt", opened_at},
                             {"closedAt", closed_at ? json(*closed_at) : json(nullptr)},
                             {"openingCents", opening},
                             {"closingCents", closing ? json(*closing) : json(nullptr)},
                             {"status", status}});
  }));

  return json{{"movements", std::move(movements)},
              {"openOrders", open_totals(open_orders)},
              {"openBookings", open_totals(open_bookings)},
              {"registers", std::move(registers)},
              {"grossSales", std::move(aggregates.gross_sales)},
              {"grossSalesByArea", std::move(aggregates.gross_sales_by_area)},
              {"salesByArea", std::move(aggregates.sales_by_area)},
              {"paymentBreakdown", std::move(breakdown)},
              {"topProducts", std::move(aggregates.top_products)}};
}

HttpResponse get_finance(const ApiState& state, const HttpRequest& request) {
  const auto period = finance_report_period(query_param(request, "start"), query_param(request, "end"));
  if (!period) return api_error_str(400, kBadPeriodText);
  return run_read_operation(state, kPlainErrors, [&](sql::Connection& conn) -> Result<HttpResponse> {
    KV_ASSIGN(json report, build_finance_report(conn, *period));
    return HttpResponse::json(200, report);
  });
}

}  // namespace kv
