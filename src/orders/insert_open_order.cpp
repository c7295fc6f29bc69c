/*
 * Writes a new open comanda's orders row and queues its create operation for the remote service,
 * both built from one NewOrder. new_order_json reuses the same payload and adds the columns known
 * locally, so the reply matches what was queued.
 */
#include "orders/insert_open_order.h"

#include "orders/json_text_or_null.h"
#include "store/outbox.h"

namespace kv {

namespace {

// The members the remote service receives: no code (it assigns the final
// one) and no arena.
nlohmann::json order_create_payload(const NewOrder& order) {
  return nlohmann::json{{"id", order.id},
                        {"tableId", json_text_or_null(order.table_id)},
                        {"customerName", order.customer_name},
                        {"customerPhone", order.customer_phone},
                        {"status", "ABERTA"},
                        {"notes", ""},
                        {"openedAt", order.opened_at},
                        {"openedBy", json_text_or_null(order.opened_by)}};
}

}  // namespace

Status insert_open_order(sql::Connection& conn, const NewOrder& order) {
  // ?7 fills both opened_at and updated_at, so a fresh row's two times are equal.
  KV_TRY(conn.execute(
      "INSERT INTO orders(id, arena_id, code, table_id, customer_name, customer_phone, status, notes, "
      "opened_at, updated_at, opened_by) VALUES (?1,?2,?3,?4,?5,?6,'ABERTA','',?7,?7,?8)",
      {order.id, order.arena_id, order.code, order.table_id, order.customer_name, order.customer_phone,
       order.opened_at, order.opened_by}));
  // A failed insert returns before this line, so nothing is queued for it.
  KV_TRY(enqueue_outbox_op(conn, "order", order.id, "create", order_create_payload(order)));
  return {};
}

nlohmann::json new_order_json(const NewOrder& order) {
  // Starts from the queued payload, so the reply and the operation agree on every member they
  // share.
  nlohmann::json record = order_create_payload(order);
  record["arenaId"] = order.arena_id;
  record["code"] = order.code;
  record["closedAt"] = nullptr;
  record["updatedAt"] = order.opened_at;
  return record;
}

}  // namespace kv
