// The local API operation runner: the one place where a domain handler's
// synchronous database body meets HTTP.
//
// A writing operation runs its body under the store lock inside one write
// transaction (begun IMMEDIATE, so another process's write lock is waited
// for under the busy timeout; it also holds the outbox rows the body
// queues), commits it
// when the body succeeds, and only then publishes the body's realtime events
// and wakes the sync trigger once, and answers. A failure text is answered
// through the handler's own ErrorMapping; the transaction is rolled back and
// nothing is published. An exception escaping the body answers 500 (the
// store lock is then poisoned, see LocalDb).
//
// A reading operation runs its body on one of the store's read-only
// connections (LocalDb::read): one consistent snapshot, no store lock.
//
// A handler built on these runs on the server's store lane, or on the
// readers' lane when it only reads (router.h): its body does store work
// only. A handler that must also call the remote service is registered on
// the remote lane (`Lane::Remote`) and makes its remote call outside the
// body; one that runs a sync cycle on the sync lane (`Lane::Sync`).
//
//   return run_write_operation(state, kDomainErrors, [&](sql::Connection& c) -> Result<OpSuccess> {
//     KV_ASSIGN(auto order, create_order(c, input));
//     return OpSuccess::created(order).publish("orders", "created", order["id"]);
//   });
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/server/api_error.h"
#include "shell/server/api_state.h"
#include "shell/server/http_types.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

struct OpEvent {
  std::string channel;
  std::string action;
  std::optional<std::string> id;
  std::optional<nlohmann::ordered_json> meta;
};

// What a successful body answers and announces.
struct OpSuccess {
  HttpResponse answer;
  std::vector<OpEvent> events;  // published in order after the commit
  bool wake_sync = true;        // writing handlers wake the sync trigger; sign-in ones do not

  static OpSuccess ok(const nlohmann::json& value) { return {HttpResponse::json(200, value), {}, true}; }
  static OpSuccess ok(const nlohmann::ordered_json& value) { return {HttpResponse::json(200, value), {}, true}; }
  static OpSuccess created(const nlohmann::json& value) { return {HttpResponse::json(201, value), {}, true}; }
  static OpSuccess created(const nlohmann::ordered_json& value) { return {HttpResponse::json(201, value), {}, true}; }
  static OpSuccess with(HttpResponse answer) { return {std::move(answer), {}, true}; }

  OpSuccess& publish(std::string channel, std::string action, std::optional<std::string> id = std::nullopt,
                     std::optional<nlohmann::ordered_json> meta = std::nullopt) {
    events.push_back(OpEvent{std::move(channel), std::move(action), std::move(id), std::move(meta)});
    return *this;
  }
  OpSuccess& without_sync_wake() {
    wake_sync = false;
    return *this;
  }
};

using WriteBody = std::function<Result<OpSuccess>(sql::Connection&)>;
using ReadBody = std::function<Result<HttpResponse>(sql::Connection&)>;

// Runs a writing body as described above. A body that succeeds with an error
// status (400 and above) is treated as a refusal: rolled back, nothing
// published, no wake-up, its answer sent as it is.
HttpResponse run_write_operation(const ApiState& state, const ErrorMapping& errors, const WriteBody& body);

// Runs a reading body on a read-only connection in one read transaction (no
// events, no wake-up) and answers its value or its mapped failure. The body
// must not write: a write through it fails.
HttpResponse run_read_operation(const ApiState& state, const ErrorMapping& errors, const ReadBody& body);

// After a successful write outside run_write_operation: publishes the events
// on the state's hub, then wakes the sync trigger once when asked.
void announce_success(const ApiState& state, const std::vector<OpEvent>& events, bool wake_sync);

}  // namespace kv
