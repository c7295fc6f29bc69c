// The outbox: changes waiting to be pushed to the remote service.
//
// Every change the local API makes to business data queues one operation in
// sync_outbox inside the same transaction, so the change and its operation
// are committed or rolled back together. The sync cycle pushes the queue in
// seq order and removes what the remote service applied.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "store/local_db.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

// Queues (entity, entity_id, action, payload) with a new op_id and the
// current time; returns the op_id. Never takes the store lock and never
// commits: call it inside the writer's transaction, after the writer's own
// statements, and return its error so the transaction rolls back.
Result<std::string> enqueue_outbox_op(sql::Connection& conn, std::string_view entity,
                                      std::string_view entity_id, std::string_view action,
                                      const nlohmann::json& payload);
Result<std::string> enqueue_outbox_op(sql::Transaction& tx, std::string_view entity,
                                      std::string_view entity_id, std::string_view action,
                                      const nlohmann::json& payload);

// Number of queued operations on a connection the caller holds.
Result<std::int64_t> query_outbox_count(sql::Connection& conn);

// Takes the store lock and counts the queue; 0 for a broken lock or a
// failing count.
std::int64_t pending_outbox_count(const LocalDb& db);

}  // namespace kv
