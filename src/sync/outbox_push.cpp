/*
 * Builds push operations from outbox rows and records the service's answer to a push.
 * load_outbox_batch reads the oldest rows below the parking limit and converts each one with
 * outbox_row_to_push_op. After the push, read_push_verdict picks the applied ids and order codes
 * out of the reply. apply_push_result then deletes, updates and counts rejections in one
 * transaction and returns the operations this reply parked.
 */
#include "sync/outbox_push.h"

#include "store/bounded_json.h"
#include "sync/lenient_json.h"

namespace kv {

nlohmann::json outbox_row_to_push_op(const std::string& op_id, const std::string& entity, const std::string& action,
                                     const std::string& payload_json, const std::string& created_at) {
  auto payload = parse_bounded_json(payload_json);
  // A payload that parse_bounded_json discards is sent as {}, not as the discarded value.
  if (payload.is_discarded()) payload = nlohmann::json::object();
  nlohmann::json op;
  op["opId"] = op_id;
  op["entity"] = entity;
  op["action"] = action;
  op["payload"] = std::move(payload);
  op["createdAt"] = created_at;
  return op;
}

Result<std::vector<nlohmann::json>> load_outbox_batch(const LocalDb& db) {
  return db.with([](sql::Connection& conn) -> Result<std::vector<nlohmann::json>> {
    // Rows whose retries reached kParkedAfterRejections are left out. Ordering by seq sends the
    // oldest queued operations first, and at most kPushBatchSize of them.
    KV_ASSIGN(auto st, conn.prepare("SELECT op_id, entity, action, payload_json, created_at FROM sync_outbox "
                                    "WHERE retries < ?1 ORDER BY seq ASC LIMIT ?2"));
    std::vector<nlohmann::json> ops;
    KV_TRY(st.for_each({static_cast<long long>(kParkedAfterRejections), kPushBatchSize},
                       [&](const sql::Row& row) -> Status {
                         KV_ASSIGN(auto op_id, row.get<std::string>(0));
                         KV_ASSIGN(auto entity, row.get<std::string>(1));
                         KV_ASSIGN(auto action, row.get<std::string>(2));
                         KV_ASSIGN(auto payload, row.get<std::string>(3));
                         KV_ASSIGN(auto created_at, row.get<std::string>(4));
                         ops.push_back(outbox_row_to_push_op(op_id, entity, action, payload, created_at));
                         return {};
                       }));
    return ops;
  });
}

PushVerdict read_push_verdict(const nlohmann::json& reply) {
  PushVerdict v;
  // A reply that is not an object gives an empty verdict, so apply_push_result deletes and updates
  // nothing from it.
  if (!reply.is_object()) return v;
  if (auto it = reply.find("appliedIds"); it != reply.end() && it->is_array()) {
    // Ids that are not JSON strings are skipped silently.
    for (const auto& id : *it)
      if (id.is_string()) v.applied_ids.push_back(id.get<std::string>());
  }
  if (auto it = reply.find("orderCodes"); it != reply.end() && it->is_object()) {
    for (const auto& [order_id, code] : it->items()) {
      // Codes that are not exact 64-bit integers, such as "12" or 3.5, are dropped without failing
      // the verdict.
      if (auto n = json_exact_i64(code)) v.order_codes.emplace_back(order_id, *n);
    }
  }
  return v;
}

Result<std::vector<ParkedOp>> apply_push_result(const LocalDb& db, const PushVerdict& verdict,
                                                const nlohmann::json& reply) {
  return db.with([&](sql::Connection& conn) -> Result<std::vector<ParkedOp>> {
    // Deletes, code updates and rejection counts are committed together. A failing statement
    // returns before the commit.
    KV_ASSIGN(auto tx, sql::Transaction::begin(conn));
    std::vector<ParkedOp> parked;
    {
      KV_ASSIGN(auto del, conn.prepare("DELETE FROM sync_outbox WHERE op_id = ?1"));
      // An applied id with no outbox row simply deletes nothing.
      for (const auto& id : verdict.applied_ids) KV_TRY(del.execute({id}));
      KV_ASSIGN(auto code, conn.prepare("UPDATE orders SET code = ?1 WHERE id = ?2"));
      for (const auto& [order_id, value] : verdict.order_codes)
        KV_TRY(code.execute({static_cast<long long>(value), order_id}));

      // find is called only on an object; for any other reply, end() makes the check below fail.
      auto rejected = reply.is_object() ? reply.find("rejectedOps") : reply.end();
      if (reply.is_object() && rejected != reply.end() && rejected->is_array()) {
        KV_ASSIGN(auto reject, conn.prepare("UPDATE sync_outbox SET retries = retries + 1, last_error = ?1 "
                                            "WHERE op_id = ?2"));
        KV_ASSIGN(auto after, conn.prepare("SELECT entity, entity_id, retries FROM sync_outbox WHERE op_id = ?1"));
        for (const auto& element : *rejected) {
          auto op_id = json_get_text(element, "opId");
          // Elements that are not objects or lack a text opId are skipped. A missing error text
          // falls back to the fixed message.
          if (!element.is_object() || !op_id) continue;
          const std::string error = json_get_text(element, "error").value_or("Erro ao aplicar");
          KV_ASSIGN(auto changed, reject.execute({error, *op_id}));
          // An opId with no outbox row changes nothing, so it is neither counted nor reported as
          // parked.
          if (changed == 0) continue;
          auto row = after.query_row<std::tuple<std::string, std::string, int64_t>>(
              {*op_id}, [](const sql::Row& r) -> Result<std::tuple<std::string, std::string, int64_t>> {
                KV_ASSIGN(auto e, r.get<std::string>(0));
                KV_ASSIGN(auto i, r.get<std::string>(1));
                KV_ASSIGN(auto n, r.get<int64_t>(2));
                return std::tuple<std::string, std::string, int64_t>{e, i, n};
              });
          // The statement is reset so the same prepared SELECT can be run for the next rejected
          // operation.
          after.reset();
          // Only the rejection that brings retries exactly to the limit reports the op. For
          // example, retries 4 becomes 5 and the op is parked. A later reply that rejects it again
          // raises it to 6 without a second report. A failed row read also reports nothing.
          if (row && std::get<2>(*row) == kParkedAfterRejections)
            parked.push_back(ParkedOp{*op_id, std::get<0>(*row), std::get<1>(*row), error});
        }
      }
    }
    KV_TRY(tx.commit());
    return parked;
  });
}

}  // namespace kv
