/*
 * Queues sync operations in sync_outbox on a connection or transaction the caller holds, and
 * counts the queue either directly or under the store lock.
 */
#include "store/outbox.h"

#include "store/dates.h"
#include "store/ids.h"
#include "store/row_readers.h"

namespace kv {

Result<std::string> enqueue_outbox_op(sql::Connection& conn, std::string_view entity,
                                      std::string_view entity_id, std::string_view action,
                                      const nlohmann::json& payload) {
  std::string op_id = new_uuid();
  std::string created_at = now_rfc3339();
  std::string payload_json;
  try {
    // The replace handler writes invalid UTF-8 as U+FFFD instead of throwing, so a bad byte in a
    // text member does not fail the write; other dump errors still become an Error.
    payload_json = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return Error(e.what());
  }
  KV_TRY(conn.execute(
      "INSERT INTO sync_outbox(op_id, entity, entity_id, action, payload_json, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      {op_id, entity, entity_id, action, payload_json, created_at}));
  return op_id;
}

Result<std::string> enqueue_outbox_op(sql::Transaction& tx, std::string_view entity,
                                      std::string_view entity_id, std::string_view action,
                                      const nlohmann::json& payload) {
  // Delegates to the connection overload on the transaction's connection, so both overloads queue
  // in the same way.
  return enqueue_outbox_op(tx.connection(), entity, entity_id, action, payload);
}

Result<std::int64_t> query_outbox_count(sql::Connection& conn) { return query_outbox_count_row(conn); }

std::int64_t pending_outbox_count(const LocalDb& db) {
  auto count = db.with([](sql::Connection& conn) { return query_outbox_count(conn); });
  return count ? *count : 0;
}

}  // namespace kv
