/*
 * Builds the point-of-sale snapshot in one read. It loads the active arena, then its active
 * tables, categories, all courts, available products, open comandas with lines, payments, bookings
 * and totals, table alerts, today's unlinked bookings and the open cash register. Open comandas
 * with a table are attached to that table's snapshot through assemble_pdv_tables, and those
 * without one become standaloneOrders. get_pdv wraps load_pdv_snapshot in a read operation and
 * answers it as JSON.
 */
#include "orders/pdv_snapshot.h"

#include "store/dates.h"
#include "store/list_loaders.h"
#include "store/order_records.h"
#include "store/order_totals.h"
#include "store/product_records.h"
#include "store/value_readers.h"
#include "store/venue_records.h"
#include "sync/lenient_json.h"

namespace kv {

using nlohmann::json;

namespace {

constexpr std::string_view kProductsSql =
    "SELECT * FROM products WHERE arena_id = ?1 AND available = 1 ORDER BY name ASC";
constexpr std::string_view kOpenOrdersSql =
    "SELECT * FROM orders WHERE arena_id = ?1 AND status = 'ABERTA' ORDER BY opened_at ASC";
// Alerts without a table number are left out. An alert whose number matches no active table still
// appears in the top-level pendingAlerts.
constexpr std::string_view kPendingAlertsSql =
    "SELECT * FROM table_alerts WHERE arena_id = ?1 AND status = 'PENDENTE' AND table_number IS NOT NULL "
    "ORDER BY created_at ASC";
// Only today's unpaid, non-cancelled bookings not yet tied to a comanda are listed, earliest start
// hour first.
constexpr std::string_view kUnlinkedBookingsSql =
    "SELECT * FROM bookings WHERE arena_id = ?1 AND date = ?2 AND order_id IS NULL AND paid = 0 "
    "AND status != 'CANCELADO' ORDER BY start_hour ASC";

// A record that is not an object reads as having no number, and so it matches a table with no
// number.
std::optional<int64_t> number_member(const json& record, const char* name) {
  if (!record.is_object()) return std::nullopt;
  return json_get_exact_i64(record, name);
}

Result<std::vector<json>> load_rows(sql::Connection& conn, std::string_view sql, const std::vector<sql::Param>& params,
                                    const std::function<Result<json>(const sql::Row&)>& mapper) {
  KV_ASSIGN(sql::Statement st, conn.prepare(sql));
  return map_rows_leniently(st, params, mapper);
}

struct OpenOrders {
  std::vector<json> standalone;
  std::map<std::string, json> by_table;
};

Result<OpenOrders> load_open_orders(sql::Connection& conn, const std::string& arena_id, const RecordIndex& tables,
                                    const RecordIndex& courts) {
  std::vector<MappedOrder> mapped;
  {
    KV_ASSIGN(sql::Statement st, conn.prepare(kOpenOrdersSql));
    KV_TRY(st.bind({arena_id}));
    // The scan stops at the first step that fails or yields no row. Rows that fail to map are left
    // out rather than failing the snapshot.
    for (;;) {
      auto has = st.step();
      if (!has || !*has) break;
      auto order = order_row_to_json(st.row(), tables);
      if (order) mapped.push_back(std::move(order).value());
    }
    st.reset();
  }
  // Three reads per comanda, on statements prepared once for all of them.
  KV_ASSIGN(OrderListReader lists, OrderListReader::prepare(conn));
  OpenOrders out;
  for (MappedOrder& order : mapped) {
    KV_ASSIGN(std::vector<json> items, lists.items(order.id));
    KV_ASSIGN(std::vector<json> payments, lists.payments(order.id));
    KV_ASSIGN(std::vector<json> bookings, lists.bookings(order.id, courts));
    json& record = order.record;
    // Totals are computed before items and payments are moved into the record.
    record["totals"] = order_totals_json(items, payments);
    record["items"] = std::move(items);
    record["payments"] = std::move(payments);
    record["bookings"] = std::move(bookings);
    // The most recently opened comanda of a table is the one shown.
    if (order.table_id) {
      // Rows come oldest first, so a later comanda of the same table overwrites the earlier. With
      // two open at 10:00 and 11:00, only the 11:00 one appears anywhere in the snapshot.
      out.by_table[*order.table_id] = std::move(record);
    } else {
      out.standalone.push_back(std::move(record));
    }
  }
  return out;
}

}  // namespace

// Both sides are std::optional, so two missing numbers compare equal and a missing number never
// equals a present one.
bool alert_matches_table_number(const json& alert, std::optional<int64_t> table_number) {
  return number_member(alert, "tableNumber") == table_number;
}

std::vector<json> assemble_pdv_tables(const std::vector<json>& tables,
                                      const std::map<std::string, json>& orders_by_table,
                                      const std::vector<json>& pending_alerts) {
  std::vector<json> out;
  out.reserve(tables.size());
  for (const json& table : tables) {
    // A table entry that is not an object is passed through as it is, without activeOrder or
    // pendingAlerts.
    if (!table.is_object()) {
      out.push_back(table);
      continue;
    }
    auto id_member = table.find("id");
    const std::string id = id_member != table.end() && id_member->is_string() ? id_member->get<std::string>() : "";
    const auto number = number_member(table, "number");
    json snapshot = table;
    auto order = orders_by_table.find(id);
    snapshot["activeOrder"] = order == orders_by_table.end() ? json(nullptr) : order->second;
    json alerts = json::array();
    // Every alert is checked against every table. Two tables sharing a number each list the same
    // alert.
    for (const json& alert : pending_alerts) {
      if (alert_matches_table_number(alert, number)) alerts.push_back(alert);
    }
    snapshot["pendingAlerts"] = std::move(alerts);
    out.push_back(std::move(snapshot));
  }
  return out;
}

Result<json> load_pdv_snapshot(sql::Connection& conn) {
  KV_ASSIGN(json arena, load_active_arena(conn));
  auto arena_id_member = arena.find("id");
  const std::string arena_id =
      arena_id_member != arena.end() && arena_id_member->is_string() ? arena_id_member->get<std::string>() : "";
  // Today's local date is read once, so the bookings query uses a single date even across
  // midnight.
  const std::string today = today_local_date();

  KV_ASSIGN(KeyedList tables, list_tables(conn, arena_id, /*only_active=*/true));
  KV_ASSIGN(KeyedList categories, list_categories(conn, arena_id));
  // Inactive courts are included so that bookings on them still resolve their court.
  KV_ASSIGN(KeyedList courts, list_courts(conn, arena_id, /*only_active=*/false));

  KV_ASSIGN(std::vector<json> products, load_rows(conn, kProductsSql, {arena_id}, [&](const sql::Row& row) {
              return product_row_to_json(row, categories.by_id, /*public_form=*/true);
            }));
  KV_ASSIGN(OpenOrders orders, load_open_orders(conn, arena_id, tables.by_id, courts.by_id));
  KV_ASSIGN(std::vector<json> alerts, load_rows(conn, kPendingAlertsSql, {arena_id}, &pdv_alert_row_to_json));
  // alerts is copied into the table snapshots here, before it is moved into the reply below.
  std::vector<json> table_snapshots = assemble_pdv_tables(tables.list, orders.by_table, alerts);
  KV_ASSIGN(std::vector<json> bookings, load_rows(conn, kUnlinkedBookingsSql, {arena_id, today},
                                                  [&](const sql::Row& row) {
                                                    return booking_row_to_json(row, courts.by_id);
                                                  }));

  json cash_register = nullptr;
  // No open register gives a null cashRegister; any other read error fails the whole snapshot.
  auto open_register = load_open_cash_register(conn, arena_id);
  if (open_register) {
    cash_register = std::move(open_register).value();
  } else if (!open_register.error().no_rows()) {
    return std::move(open_register).error();
  }

  json reply = json::object();
  reply["arena"] = std::move(arena);
  reply["categories"] = std::move(categories.list);
  reply["products"] = std::move(products);
  reply["cashRegister"] = std::move(cash_register);
  reply["tables"] = std::move(table_snapshots);
  reply["standaloneOrders"] = std::move(orders.standalone);
  reply["unlinkedBookings"] = std::move(bookings);
  reply["pendingAlerts"] = std::move(alerts);
  return reply;
}

HttpResponse get_pdv(const ApiState& state, const HttpRequest&) {
  return run_read_operation(state, kPlainErrors, [](sql::Connection& conn) -> Result<HttpResponse> {
    KV_ASSIGN(json reply, load_pdv_snapshot(conn));
    return HttpResponse::json(200, reply);
  });
}

}  // namespace kv
