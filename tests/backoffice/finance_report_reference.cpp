/*
 * Builds the period's finance report for the active arena straight from SQL reads, one query per
 * section, into a JSON tree. Comanda payments, paid bookings without a comanda and non-voided
 * manual entries become movements. These are sorted newest first, and their revenue rows feed the
 * payment breakdown. Lines of comandas closed in the period give sales by area, gross sales with
 * costs and the top products, with paid bookings seeded into QUADRA. Unpaid bookings, comandas
 * still owing and shifts that opened or closed in the period are listed apart, and
 * first_difference shows where two report texts first part.
 */
#include "finance_report_reference.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backoffice/comanda_items_summary.h"
#include "backoffice/method_breakdown.h"
#include "store/active_arena.h"
#include "store/dates.h"
#include "store/json_fields.h"
#include "store/labels.h"
#include "store/list_loaders.h"
#include "store/order_totals.h"
#include "store/row_reader.h"
#include "store/vocabularies.h"

namespace kv::test {

namespace {

using nlohmann::json;

// Prepares the statement and runs the visitor over the rows; a prepare error is returned before
// any row is visited.
Status each_row(sql::Connection& conn, std::string_view sql, const std::vector<sql::Param>& params,
                const std::function<Status(const sql::Row&)>& visit) {
  KV_ASSIGN(auto st, conn.prepare(sql));
  return st.for_each(params, visit);
}

// Fallback label built from the comanda number, e.g. 12 gives "Comanda #12".
std::string comanda_label(int64_t code) { return "Comanda #" + std::to_string(code); }

// Joins the non-empty parts with " · ": {"R7", "Ana"} gives "R7 · Ana", {"", "Ana"} gives "Ana",
// and all empty gives an empty string.
std::string joined(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += " · ";
    out += part;
  }
  return out;
}

// Wraps a list with its length and the saturated sum of its amountCents, so a total past int64
// stays at the bound.
json open_totals(const json& items) {
  int64_t cents = 0;
  for (const auto& item : items) cents = saturating_add(cents, integer_member(item, "amountCents"));
  return json{{"count", items.size()}, {"cents", cents}, {"items", items}};
}

// Multiplies, and on overflow returns the bound that matches the product's sign: kMax × 2 gives
// kMax, and kMax × −2 gives the int64 minimum.
int64_t saturating_mul(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_mul_overflow(a, b, &out))
    return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return out;
}

// Gross-sales tally. revenue and cost cover lines with a known unit cost, while unknown_cost sums
// the totals and unknown_items the quantities of lines that have a product but no unit cost.
struct Cost {
  int64_t revenue = 0, cost = 0, unknown_cost = 0, unknown_items = 0;
  json to_json() const {
    return json{{"revenueCents", revenue},
                {"costCents", cost},
                {"unknownCostCents", unknown_cost},
                {"unknownCostItems", unknown_items}};
  }
};

}  // namespace

Result<json> reference_finance_report(sql::Connection& conn, const ReportPeriod& period) {
  KV_ASSIGN(std::string arena, resolve_active_arena_id(conn));
  // Timestamp columns are filtered as start_utc ≤ t < end_utc, while date columns use start_date
  // to end_date with both ends included.
  const std::vector<sql::Param> utc{arena, period.start_utc, period.end_utc};
  const std::vector<sql::Param> dates{arena, period.start_date, period.end_date};
  std::vector<json> movements;
  std::optional<Error> failure;

  // Comanda payments, each with its comanda's line list.
  KV_TRY(each_row(
      conn,
      "SELECT p.id, p.order_id, p.method, p.amount_cents, p.payer_name, p.notes, p.created_at, o.code, t.label "
      "FROM payments p JOIN orders o ON o.id = p.order_id LEFT JOIN tables_map t ON t.id = o.table_id "
      "WHERE o.arena_id = ?1 AND p.created_at >= ?2 AND p.created_at < ?3 ORDER BY p.created_at DESC, p.rowid DESC",
      utc, [&](const sql::Row& row) -> Status {
        // The table label is optional because of the LEFT JOIN. A row that does not read as these
        // types is skipped rather than failing the report.
        auto cols = read_columns<std::string, std::string, std::string, int64_t, std::string, std::string,
                                 std::string, int64_t, std::optional<std::string>>(row);
        if (!cols) return {};
        const auto& [id, order_id, method, amount, payer, notes, created_at, code, label] = *cols;
        // The comanda's lines are read again for each of its payments, so a comanda paid three
        // times is read three times.
        KV_ASSIGN(auto items, list_order_items(conn, order_id));
        const auto summary = summarize_comanda_items(items);
        // The channel and any Mercado Pago id are derived from the notes together with the method.
        const auto channel = payment_channel_of(notes, method);
        // The description prefers the table label and the reference prefers the payer name, each
        // falling back to the comanda label.
        movements.push_back(json{{"id", id},
                                 {"date", local_date_of(created_at)},
                                 {"createdAt", created_at},
                                 {"kind", "RECEITA"},
                                 {"source", "COMANDA"},
                                 {"description", label ? *label : comanda_label(code)},
                                 {"reference", payer.empty() ? comanda_label(code) : payer},
                                 {"method", method},
                                 {"amountCents", amount},
                                 {"paymentChannel", channel.channel},
                                 {"mpPaymentId", channel.payment_id ? json(*channel.payment_id) : json(nullptr)},
                                 {"areas", summary.areas},
                                 {"itemsCount", summary.items_count},
                                 {"orderId", order_id},
                                 {"orderCode", code}});
        return {};
      }));

  // Bookings without a comanda.
  int64_t paid_cents = 0, paid_count = 0;
  json open_bookings = json::array();
  // Covers bookings not tied to a comanda and not cancelled, by booking date within the inclusive
  // range, latest first.
  KV_TRY(each_row(
      conn,
      "SELECT b.id, b.date, b.start_hour, b.duration_hours, b.paid, b.payment_method, b.price_cents, "
      "b.reservation_code, b.customer_name, b.customer_phone, b.created_at, c.name FROM bookings b "
      "JOIN courts c ON c.id = b.court_id WHERE b.arena_id = ?1 AND b.date >= ?2 AND b.date <= ?3 "
      "AND b.order_id IS NULL AND b.status != 'CANCELADO' ORDER BY b.date DESC, b.start_hour DESC",
      dates, [&](const sql::Row& row) -> Status {
        auto cols = read_columns<std::string, std::string, int64_t, int64_t, int64_t, std::string, int64_t,
                                 std::string, std::string, std::string, std::string, std::string>(row);
        if (!cols) return {};
        const auto& [id, date, hour, duration, paid, method, price, code, customer, phone, created_at, court] = *cols;
        // Online Pix and online card bookings get the Mercado Pago channels, and any other method
        // is MANUAL. The reference joins reservation code and customer, and an empty code is sent
        // as null in the detail.
        json m{{"id", id},
               {"date", date},
               {"createdAt", created_at},
               {"description", court},
               {"reference", joined({code, customer})},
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
                 {"startHour", hour},
                 {"durationHours", duration},
                 {"customerName", customer},
                 {"customerPhone", phone},
                 {"reservationCode", code.empty() ? json(nullptr) : json(code)}}}};
        // An unpaid booking goes only to the open list, with five fields; it is neither a movement
        // nor part of QUADRA sales.
        if (paid == 0) {
          open_bookings.push_back(json{{"id", m["id"]},
                                       {"date", m["date"]},
                                       {"description", m["description"]},
                                       {"reference", m["reference"]},
                                       {"amountCents", m["amountCents"]}});
          return {};
        }
        m["kind"] = "RECEITA";
        m["source"] = "RESERVA";
        // Paid bookings seed QUADRA's revenue and count below, one item per booking.
        paid_cents = saturating_add(paid_cents, price);
        paid_count += 1;
        movements.push_back(std::move(m));
        return {};
      }));

  // Manual entries.
  KV_TRY(each_row(conn,
                  "SELECT id, date, kind, description, method, amount_cents, created_at FROM financial_entries "
                  "WHERE arena_id = ?1 AND date >= ?2 AND date <= ?3 AND voided_at IS NULL "
                  "ORDER BY date DESC, created_at DESC",
                  dates, [&](const sql::Row& row) -> Status {
                    auto cols = read_columns<std::string, std::string, std::string, std::string, std::string,
                                             int64_t, std::string>(row);
                    if (!cols) return {};
                    // Any kind other than DESPESA is reported as RECEITA; the query already leaves
                    // voided entries out.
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
                    return {};
                  }));

  // Sorts by date descending, then createdAt descending, compared as text, so it relies on
  // fixed-width date and time strings; a missing field reads as empty and sorts last. Being
  // stable, ties keep read order: comanda payments, then bookings, then manual entries, each in
  // its query's order.
  std::stable_sort(movements.begin(), movements.end(), [](const json& a, const json& b) {
    const std::string da = json_get_string(a, "date").value_or(""), db = json_get_string(b, "date").value_or("");
    if (da != db) return da > db;
    return json_get_string(a, "createdAt").value_or("") > json_get_string(b, "createdAt").value_or("");
  });

  MethodBreakdown breakdown;
  for (const auto& m : movements) {
    // Expenses stay out of the breakdown, while manual revenue entries count alongside payments
    // and bookings.
    if (m["kind"] != "RECEITA") continue;
    // The group key is derived from the method and the channel together.
    breakdown.add(report_breakdown_group(m["method"].get<std::string>(), m["paymentChannel"].get<std::string>()),
                  m["amountCents"].get<int64_t>());
  }

  // What the comandas closed in the period sold.
  std::map<std::string, std::pair<int64_t, int64_t>> areas{
      {"BAR", {0, 0}}, {"COZINHA", {0, 0}}, {"QUADRA", {paid_cents, paid_count}}};
  // Areas hold revenue and quantity; BAR and COZINHA start at zero, and QUADRA starts with the
  // paid bookings. all takes every line, while bar and kitchen take only their own, so QUADRA
  // lines reach only all.
  Cost all, bar, kitchen;
  std::vector<json> products;
  // Maps area::name to the product's slot in products, which keeps first-seen order.
  std::map<std::string, std::size_t> product_at;
  // Reads lines of comandas closed within the period, without cancelled or awaiting-approval
  // lines, by closing time and then line order. This fixes the order of products with equal
  // revenue.
  KV_TRY(each_row(conn,
                  "SELECT i.description, i.destination, i.product_id, i.quantity, i.total_cents, i.unit_cost_cents "
                  "FROM order_items i JOIN orders o ON o.id = i.order_id WHERE o.arena_id = ?1 "
                  "AND o.status = 'FECHADA' AND o.closed_at >= ?2 AND o.closed_at < ?3 "
                  "AND i.kitchen_status NOT IN ('CANCELADO', 'AGUARDANDO_APROVACAO') "
                  "ORDER BY o.closed_at, o.rowid, i.created_at, i.rowid",
                  utc, [&](const sql::Row& row) -> Status {
                    auto cols = read_columns<std::string, std::string, std::optional<std::string>, int64_t, int64_t,
                                             std::optional<int64_t>>(row);
                    if (!cols) return {};
                    const auto& [description, destination, product, quantity, total, unit_cost] = *cols;
                    // operator[] adds any area the normalization returns, but only BAR, COZINHA
                    // and QUADRA are reported below.
                    const std::string area = normalize_destination(destination);
                    areas[area].first = saturating_add(areas[area].first, total);
                    areas[area].second = saturating_add(areas[area].second, quantity);
                    // Products group by area and description, not by product id. The same name in
                    // two areas makes two rows, and two products sharing a name in one area merge.
                    const std::string key = area + "::" + description;
                    if (!product_at.count(key)) {
                      product_at[key] = products.size();
                      products.push_back(json{{"name", description}, {"area", area}, {"qty", 0}, {"revenueCents", 0}});
                    }
                    json& group = products[product_at[key]];
                    group["qty"] = saturating_add(group["qty"].get<int64_t>(), quantity);
                    group["revenueCents"] = saturating_add(group["revenueCents"].get<int64_t>(), total);
                    // A line with neither a product id nor a unit cost stays in the area and
                    // product totals but out of gross sales. A line with a unit cost adds its
                    // total to revenue and quantity × unit cost to cost, e.g. 3 × 400 = 1200; one
                    // with a product but no unit cost goes to the unknown tallies.
                    if (!product && !unit_cost) return {};
                    for (Cost* c : {&all, area == "BAR" ? &bar : area == "COZINHA" ? &kitchen : nullptr}) {
                      if (!c) continue;
                      if (unit_cost) {
                        c->revenue = saturating_add(c->revenue, total);
                        c->cost = saturating_add(c->cost, saturating_mul(quantity, *unit_cost));
                      } else {
                        c->unknown_cost = saturating_add(c->unknown_cost, total);
                        c->unknown_items = saturating_add(c->unknown_items, quantity);
                      }
                    }
                    return {};
                  }));
  // All three areas are listed even at zero, then ranked by revenue.
  std::vector<json> sales;
  for (const char* area : {"BAR", "COZINHA", "QUADRA"})
    sales.push_back(json{{"area", area},
                         {"label", area_label(area)},
                         {"revenueCents", areas[area].first},
                         {"itemsCount", areas[area].second}});
  sort_by_integer_desc(sales, "revenueCents");
  sort_by_integer_desc(products, "revenueCents");
  // Only the eight best-selling products are kept.
  if (products.size() > 8) products.resize(8);

  // Open comandas with a balance.
  json open_orders = json::array();
  // Lists comandas still ABERTA that opened in the period. Their remaining balance comes from
  // their lines and payments, and those owing nothing or overpaid are skipped.
  KV_TRY(each_row(conn,
                  "SELECT o.id, o.code, o.opened_at, o.customer_name, t.label FROM orders o "
                  "LEFT JOIN tables_map t ON t.id = o.table_id WHERE o.arena_id = ?1 AND o.status = 'ABERTA' "
                  "AND o.opened_at >= ?2 AND o.opened_at < ?3 ORDER BY o.opened_at ASC",
                  utc, [&](const sql::Row& row) -> Status {
                    auto cols = read_columns<std::string, int64_t, std::string, std::string,
                                             std::optional<std::string>>(row);
                    if (!cols) return {};
                    const auto& [id, code, opened_at, customer, label] = *cols;
                    KV_ASSIGN(auto items, list_order_items(conn, id));
                    KV_ASSIGN(auto payments, list_order_payments(conn, id));
                    const int64_t remaining = order_totals(items, payments).remaining_cents;
                    if (remaining <= 0) return {};
                    // With a table label, the comanda label moves into the reference ahead of the
                    // customer; without one, the description already holds it, so the reference is
                    // the customer alone.
                    open_orders.push_back(json{{"id", id},
                                               {"date", local_date_of(opened_at)},
                                               {"description", label ? *label : comanda_label(code)},
                                               {"reference", joined({label ? comanda_label(code) : "", customer})},
                                               {"amountCents", remaining}});
                    return {};
                  }));

  // Shifts.
  json registers = json::array();
  // A shift is listed if it opened or closed inside the period. One opened before the start and
  // still open, or closed after the end, is not listed.
  KV_TRY(each_row(conn,
                  "SELECT id, opened_at, closed_at, opening_cents, closing_cents, status FROM cash_registers "
                  "WHERE arena_id = ?1 AND ((opened_at >= ?2 AND opened_at < ?3) OR (closed_at >= ?2 AND "
                  "closed_at < ?3)) ORDER BY opened_at DESC",
                  utc, [&](const sql::Row& row) -> Status {
                    auto cols = read_columns<std::string, std::string, std::optional<std::string>, int64_t,
                                             std::optional<int64_t>, std::string>(row);
                    if (!cols) return {};
                    const auto& [id, opened_at, closed_at, opening, closing, status] = *cols;
                    // Open shifts have null closedAt and closingCents.
                    registers.push_back(json{{"id", id},
                                             {"openedAt", opened_at},
                                             {"closedAt", closed_at ? json(*closed_at) : json(nullptr)},
                                             {"openingCents", opening},
                                             {"closingCents", closing ? json(*closing) : json(nullptr)},
                                             {"status", status}});
                    return {};
                  }));
  if (failure) return std::move(*failure);

  // Gross sales by area cover only BAR and COZINHA; QUADRA lines appear only in the overall
  // figure.
  return json{{"movements", movements},
              {"openOrders", open_totals(open_orders)},
              {"openBookings", open_totals(open_bookings)},
              {"registers", registers},
              {"grossSales", all.to_json()},
              {"grossSalesByArea", {{"BAR", bar.to_json()}, {"COZINHA", kitchen.to_json()}}},
              {"salesByArea", sales},
              {"paymentBreakdown", breakdown.rows()},
              {"topProducts", products}};
}

// Finds the first byte where the strings differ, or the shorter length when one is a prefix of the
// other. It then shows up to 240 bytes of each, starting 80 bytes before that point, so a
// difference at byte 100 shows bytes 20 to 259.
std::string first_difference(const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const std::size_t from = at < 80 ? 0 : at - 80;
  return "at byte " + std::to_string(at) + ":\n  " + a.substr(from, 240) + "\n  " + b.substr(from, 240);
}

}  // namespace kv::test
