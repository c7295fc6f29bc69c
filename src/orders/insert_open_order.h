// A new open comanda: its orders row and its "order"/"create" operation,
// written together inside the caller's transaction. Used when a comanda is
// opened directly and when a table is opened from a customer's request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

struct NewOrder {
  std::string id;
  std::string arena_id;
  int64_t code = 0;
  std::optional<std::string> table_id;
  std::string customer_name;
  std::string customer_phone;
  std::string opened_at;                 // also its updated_at
  std::optional<std::string> opened_by;  // the signed-in staff member's name
};

// Inserts the row (status ABERTA, empty notes) and queues "order"/"create"
// with {id, tableId, customerName, customerPhone, status, notes, openedAt,
// openedBy}; the remote service assigns the final code, so neither code nor
// arenaId is sent.
Status insert_open_order(sql::Connection& conn, const NewOrder& order);

// The comanda as its reply shows it right after the insert: every column,
// closedAt null, updatedAt equal to openedAt.
nlohmann::json new_order_json(const NewOrder& order);

}  // namespace kv
