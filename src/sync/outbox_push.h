// The push half of a sync cycle: reading the outbox batch and applying the
// remote service's verdict on it.
//
// The batch is the 100 oldest operations that are not parked. An operation
// the service rejects 5 times is parked: it stays in the outbox (and in the
// pending count) for someone to look at, but is left out of later batches,
// so it can no longer hold the queue up, and no longer protects its row from
// pulls.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/local_db.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

inline constexpr int64_t kParkedAfterRejections = 5;
inline constexpr int kPushBatchSize = 100;

// Up to 100 SyncPushOp objects {action, createdAt, entity, opId, payload}, in
// outbox order.
Result<std::vector<nlohmann::json>> load_outbox_batch(const LocalDb& db);

// One outbox row as pushed; a payload that is not valid JSON becomes {}.
nlohmann::json outbox_row_to_push_op(const std::string& op_id, const std::string& entity, const std::string& action,
                                     const std::string& payload_json, const std::string& created_at);

// The service's verdict, read leniently from its reply.
struct PushVerdict {
  std::vector<std::string> applied_ids;                   // text items of "appliedIds"
  std::vector<std::pair<std::string, int64_t>> order_codes;  // integer values of "orderCodes"
};
PushVerdict read_push_verdict(const nlohmann::json& reply);

// An operation that has just been parked.
struct ParkedOp {
  std::string op_id;
  std::string entity;
  std::string entity_id;
  std::string last_error;
};

// In one transaction: deletes the applied operations, stores the order codes
// and counts the rejections ("rejectedOps"). Returns the operations that
// reached the parking limit with this reply.
Result<std::vector<ParkedOp>> apply_push_result(const LocalDb& db, const PushVerdict& verdict,
                                                const nlohmann::json& reply);

}  // namespace kv
