/*
 * Turns a handler's database body into an HTTP answer. A write runs through state.db.with inside
 * one transaction, which is committed only when the body succeeds with a status below 400; only
 * after the commit are its events published and sync woken. A read runs through state.db.read.
 * Both turn an escaping exception into a 500 answer, and a failure text into the handler's
 * ErrorMapping answer via map_error.
 */
#include "shell/server/operation.h"

#include <exception>

#include "shell/realtime/publish_realtime.h"
#include "shell/server/sqlite_error_text.h"

namespace kv {

namespace {
HttpResponse internal_failure(const char* what) {
  return api_error(500, std::string("Erro interno do servidor local: ") + what);
}
}  // namespace

void announce_success(const ApiState& state, const std::vector<OpEvent>& events, bool wake_sync) {
  for (const auto& e : events) publish_realtime(state.hub, e.channel, e.action, e.id, e.meta);
  if (wake_sync && state.wake_sync) state.wake_sync();
}

HttpResponse run_write_operation(const ApiState& state, const ErrorMapping& errors, const WriteBody& body) {
  // Checked before the store is touched, so a missing database answers 500 without ever calling
  // the body.
  if (!state.db.valid()) return api_error(500, "Banco local indisponível");
  Result<OpSuccess> outcome = Error("");
  try {
    outcome = state.db.with([&](sql::Connection& conn) -> Result<OpSuccess> {
      auto tx = sql::Transaction::begin(conn);
      if (!tx) return Error(sqlite_error_text(tx.error()));
      auto result = body(conn);
      if (!result) return result;  // the transaction rolls back as it leaves scope
      // A refusal is returned without commit, so it rolls back as tx leaves scope just like a
      // failure, yet its answer still reaches the client as it is.
      if (result->answer.status >= 400) return result;
      auto committed = tx->commit();
      if (!committed) return Error(sqlite_error_text(committed.error()));
      return result;
    });
  } catch (const std::exception& e) {
    return internal_failure(e.what());
  } catch (...) {
    return internal_failure("falha desconhecida");
  }
  if (!outcome) return map_error(outcome.error(), errors);
  OpSuccess success = std::move(outcome).value();
  // The status is checked again because a refusal arrives here as a success, and it must not
  // publish events or wake sync.
  if (success.answer.status < 400) announce_success(state, success.events, success.wake_sync);
  return std::move(success.answer);
}

HttpResponse run_read_operation(const ApiState& state, const ErrorMapping& errors, const ReadBody& body) {
  if (!state.db.valid()) return api_error(500, "Banco local indisponível");
  Result<HttpResponse> outcome = Error("");
  try {
    outcome = state.db.read([&](sql::Connection& conn) -> Result<HttpResponse> { return body(conn); });
  } catch (const std::exception& e) {
    return internal_failure(e.what());
  } catch (...) {
    return internal_failure("falha desconhecida");
  }
  if (!outcome) return map_error(outcome.error(), errors);
  return std::move(outcome).value();
}

}  // namespace kv
