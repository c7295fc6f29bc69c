/*
 * Builds the kitchen and bar queue of the active arena. list_kitchen_items reads lines of the
 * arena's open comandas oldest first, maps each row to a record with the arena's tables, and keeps
 * those kitchen_item_matches_filter accepts for the requested area and mode. get_kitchen reads the
 * query parameters, turns an autoPrintSince instant into the stored timestamp text, and runs the
 * listing as a read operation.
 */
#include "orders/kitchen_queue.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "shell/server/api_error.h"
#include "store/active_arena.h"
#include "store/dates.h"
#include "store/json_fields.h"
#include "store/list_loaders.h"
#include "store/order_records.h"

namespace kv {

using nlohmann::json;

namespace {

// BALCAO and RETIRADA lines belong to the bar group here, but the since query admits only BAR,
// BAR_PREPARO, COZINHA and COZINHA_RETIRADA, so they never reach an auto-print list.
constexpr std::array<std::string_view, 4> kBarGroup{"BAR", "BALCAO", "RETIRADA", "BAR_PREPARO"};
constexpr std::array<std::string_view, 2> kKitchenGroup{"COZINHA", "COZINHA_RETIRADA"};
// ENTREGUE and CANCELADO are absent, so the default list keeps only lines still waiting.
constexpr std::array<std::string_view, 4> kWaitingStatuses{"AGUARDANDO_APROVACAO", "PENDENTE", "PREPARANDO",
                                                           "PRONTO"};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// With ?2 null every line of an open comanda comes back and the filter does all the narrowing;
// with a since text the SQL also limits destination, status and created_at, compared as text.
constexpr std::string_view kKitchenQueueSql =
    "SELECT oi.*, o.code as o_code, o.table_id as o_table_id, o.customer_name as o_customer_name, "
    "o.status as o_status "
    "FROM order_items oi "
    "JOIN orders o ON o.id = oi.order_id "
    "WHERE o.arena_id = ?1 AND o.status = 'ABERTA' "
    "AND (?2 IS NULL OR (oi.created_at >= ?2 "
    "AND oi.destination IN ('BAR', 'BAR_PREPARO', 'COZINHA', 'COZINHA_RETIRADA') "
    "AND oi.kitchen_status IN ('PENDENTE', 'PREPARANDO', 'PRONTO', 'ENTREGUE'))) "
    "ORDER BY oi.created_at ASC";

}  // namespace

bool kitchen_item_matches_filter(const KitchenFilter& filter, const json& item) {
  const std::string destination = json_get_string(item, "destination").value_or("");
  bool destination_ok;
  if (filter.destination == "COZINHA") {
    destination_ok = in(kKitchenGroup, destination);
  } else if (filter.destination == "BAR") {
    destination_ok = in(kBarGroup, destination);
  } else {
    destination_ok = in(kKitchenGroup, destination) || in(kBarGroup, destination);
  }
  if (!destination_ok) return false;
  const std::string status = json_get_string(item, "kitchenStatus").value_or("");
  // Both modes keep every status except CANCELADO; in since mode the SQL has already limited the
  // statuses.
  if (filter.include_delivered || filter.since_present) return status != "CANCELADO";
  return in(kWaitingStatuses, status);
}

Result<json> list_kitchen_items(sql::Connection& conn, const std::optional<std::string>& since,
                                const std::string& destination, bool include_delivered) {
  KV_ASSIGN(std::string arena_id, resolve_active_arena_id(conn));
  // Inactive tables are loaded too, so lines on a table no longer active still map with it.
  KV_ASSIGN(KeyedList tables, list_tables(conn, arena_id, /*only_active=*/false));
  KV_ASSIGN(sql::Statement st, conn.prepare(kKitchenQueueSql));
  // A missing since binds NULL to ?2, which switches off the time, destination and status clauses.
  KV_ASSIGN(std::vector<json> rows,
            map_rows_leniently(st, {arena_id, since ? sql::Param(*since) : sql::Param()},
                               [&](const sql::Row& row) -> Result<json> {
                                 KV_ASSIGN(MappedKitchenItem item, kitchen_item_row_to_json(row, tables.by_id));
                                 return std::move(item.record);
                               }));
  const KitchenFilter filter{destination, include_delivered, since.has_value()};
  json items = json::array();
  for (json& record : rows) {
    if (kitchen_item_matches_filter(filter, record)) items.push_back(std::move(record));
  }
  return json{{"items", std::move(items)}, {"arenaId", arena_id}};
}

HttpResponse get_kitchen(const ApiState& state, const HttpRequest& request) {
  const auto& query = request.query_params;
  auto value = [&](const char* key) -> std::optional<std::string> {
    auto it = query.find(key);
    return it == query.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  const std::string destination = value("destination").value_or("ALL");
  // Only the exact text true turns the delivered mode on.
  const bool include_delivered = value("includeDelivered") == std::optional<std::string>("true");
  std::optional<std::string> since;
  if (auto raw = value("autoPrintSince")) {
    // Texts under 19 characters, too short for a full date and time, are refused without parsing.
    auto instant = raw->size() >= 19 ? parse_rfc3339(*raw) : std::nullopt;
    if (!instant) return api_error(400, "Data de impressão inválida.");
    // Reformatted so the text comparison with created_at in the SQL uses the stored format.
    since = format_timestamp(*instant);
  }
  return run_read_operation(state, kPlainErrors, [&](sql::Connection& conn) -> Result<HttpResponse> {
    KV_ASSIGN(json reply, list_kitchen_items(conn, since, destination, include_delivered));
    return HttpResponse::json(200, reply);
  });
}

}  // namespace kv
