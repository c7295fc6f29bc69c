/*
 * Opens a comanda, or hands back a table's already open one. create_order first resolves the
 * active arena and refuses with a "CONFLICT:" error when no cash register is open. For a table, it
 * returns any open comanda it finds and otherwise inserts a new one, then settles the pending open
 * requests that carry that table's number. post_orders reads and trims the JSON body and checks
 * the text bounds before it runs create_order inside a write operation. A new comanda publishes
 * "orders created", and for a table also "alerts resolved"; a returned one answers without waking
 * sync.
 */
#include "orders/open_order.h"

#include "orders/insert_open_order.h"
#include "orders/json_text_or_null.h"
#include "orders/table_open_requests.h"
#include "shell/server/operation.h"
#include "store/active_arena.h"
#include "store/dates.h"
#include "store/ids.h"
#include "store/json_fields.h"
#include "store/list_loaders.h"
#include "store/order_code.h"
#include "store/staff_lookups.h"
#include "store/text_limits.h"
#include "store/unicode_text.h"
#include "store/value_readers.h"

namespace kv {

namespace {

// Only the conflict prefix is listed because create_order's sole prefixed error is the
// closed-register refusal; "Mesa indisponível." carries no prefix.
constexpr ErrorPrefix kOpenOrderPrefixes[] = {kConflictPrefix};
constexpr ErrorMapping kOpenOrderErrors{kOpenOrderPrefixes, 500};

// The table's open comanda with its items and payments, as handed back.
Result<nlohmann::json> existing_order_reply(sql::Connection& conn, const std::string& arena_id,
                                            const std::string& table_id, const OpenOrderOfTable& row,
                                            const nlohmann::json& table) {
  // Items and payments are read by the comanda's id, and a failure in either returns before any
  // reply is built.
  KV_ASSIGN(auto items, list_order_items(conn, row.id));
  KV_ASSIGN(auto payments, list_order_payments(conn, row.id));
  // The table member is the same active-table record the caller found by id; only closedAt goes
  // through json_text_or_null.
  nlohmann::json order{{"id", row.id},
                       {"arenaId", arena_id},
                       {"code", row.code},
                       {"tableId", table_id},
                       {"customerName", row.customer_name},
                       {"customerPhone", row.customer_phone},
                       {"status", row.status},
                       {"notes", row.notes},
                       {"openedAt", row.opened_at},
                       {"closedAt", json_text_or_null(row.closed_at)},
                       {"updatedAt", row.updated_at},
                       {"table", table},
                       {"items", std::move(items)},
                       {"payments", std::move(payments)}};
  return nlohmann::json{{"order", std::move(order)}};
}

}  // namespace

Result<OpenOrderOutcome> create_order(sql::Connection& conn, const OpenOrderRequest& request) {
  KV_ASSIGN(std::string arena_id, resolve_active_arena_id(conn));
  // Even returning to a table's open comanda needs an open register.
  KV_ASSIGN(bool register_open, has_open_cash_register(conn, arena_id));
  if (!register_open)
    return Error("CONFLICT:O caixa está fechado. Abra o caixa antes de abrir mesas ou fazer vendas.");
  // Only active tables are listed, so a tableId of an inactive or unknown table gets "Mesa
  // indisponível.".
  KV_ASSIGN(KeyedList tables, list_tables(conn, arena_id, /*only_active=*/true));

  nlohmann::json table = nullptr;
  if (request.table_id) {
    auto found = tables.by_id.find(*request.table_id);
    if (found == tables.by_id.end()) return Error("Mesa indisponível.");
    table = found->second;
    auto open = load_open_order_of_table(conn, arena_id, *request.table_id);
    if (open) {
      // created stays false here, which tells post_orders to answer without publishing anything.
      KV_ASSIGN(auto reply, existing_order_reply(conn, arena_id, *request.table_id, *open, table));
      return OpenOrderOutcome{false, std::move(reply)};
    }
    // A no-rows error means the table has no open comanda and falls through to creating one; any
    // other read error is returned.
    if (!open.error().no_rows()) return std::move(open).error();
  }

  NewOrder order;
  order.id = new_uuid();
  order.arena_id = arena_id;
  order.code = next_order_code(conn);
  order.table_id = request.table_id;
  // Given name "Ana" stays "Ana"; an empty name on a table stays empty; an empty name without a
  // table becomes "Comanda Avulsa".
  order.customer_name = !request.customer_name.empty() ? request.customer_name
                        : request.table_id             ? std::string()
                                                       : std::string("Comanda Avulsa");
  order.customer_phone = request.customer_phone;
  order.opened_at = now_rfc3339();
  order.opened_by = current_staff_name(conn);
  // The insert comes before the open requests are settled, so a failed insert returns before any
  // alert is touched.
  KV_TRY(insert_open_order(conn, order));

  // Requests are found by table number, not id, so a table record whose number is missing or not
  // an integer settles none. Each one found is resolved with the comanda's opening time.
  if (request.table_id && table.is_object()) {
    auto number = table.find("number");
    if (number != table.end() && number->is_number_integer()) {
      KV_ASSIGN(auto requests, find_table_open_requests(conn, arena_id, number->get<int64_t>()));
      for (const std::string& id : requests) KV_TRY(resolve_table_alert(conn, id, order.opened_at));
    }
  }

  // A new comanda has no lines or payments yet, so both arrays are empty; table stays null for a
  // stand-alone comanda.
  nlohmann::json reply = new_order_json(order);
  reply["table"] = std::move(table);
  reply["items"] = nlohmann::json::array();
  reply["payments"] = nlohmann::json::array();
  return OpenOrderOutcome{true, nlohmann::json{{"order", std::move(reply)}}};
}

HttpResponse post_orders(const ApiState& state, const HttpRequest& request) {
  const nlohmann::json& body = request.body;
  OpenOrderRequest input;
  input.table_id = json_get_string(body, "tableId");
  // An empty tableId is treated as absent, so {"tableId": ""} opens a stand-alone comanda.
  if (input.table_id && input.table_id->empty()) input.table_id.reset();
  input.customer_name = std::string(trim_text(json_get_string(body, "customerName").value_or("")));
  input.customer_phone = std::string(trim_text(json_get_string(body, "customerPhone").value_or("")));
  // The length check runs before any store work, so an over-long name or phone answers 400 without
  // opening a transaction.
  if (auto refusal = text_bound_refusal({{input.customer_name}, {input.customer_phone}}))
    return api_error(400, *refusal);

  return run_write_operation(state, kOpenOrderErrors, [&](sql::Connection& conn) -> Result<OpSuccess> {
    KV_ASSIGN(auto outcome, create_order(conn, input));
    // Returning to a table's comanda is a plain success that wakes no sync and publishes nothing.
    if (!outcome.created) return OpSuccess::ok(outcome.reply).without_sync_wake();
    const nlohmann::json& order = outcome.reply["order"];
    auto success = OpSuccess::created(outcome.reply);
    success.publish("orders", "created", order["id"].get<std::string>());
    // "alerts resolved" is published for every new table comanda, even when no open request was
    // found.
    if (order["tableId"].is_string()) success.publish("alerts", "resolved");
    return success;
  });
}

}  // namespace kv
