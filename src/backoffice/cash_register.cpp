/*
 * Opens and closes cash register shifts for the active arena behind POST /api/cashier.
 * post_cashier checks the body's action and amounts, then runs open_cash_register or
 * close_cash_register inside run_write_operation. Both first check the signed-in role, then change
 * the cash_registers row and queue the same change as an outbox operation on the same connection.
 * Opening refuses while another shift is open; closing refuses while any comanda is still open.
 */
#include "backoffice/cash_register.h"

#include "backoffice/staff_gate.h"
#include "shell/server/operation.h"
#include "store/active_arena.h"
#include "store/dates.h"
#include "store/ids.h"
#include "store/json_fields.h"
#include "store/outbox.h"
#include "store/row_readers.h"
#include "store/staff_lookups.h"
#include "store/staff_session.h"
#include "store/text_limits.h"
#include "store/unicode_text.h"
#include "store/value_readers.h"

namespace kv {

using nlohmann::json;

namespace {

constexpr const char* kInvalidActionText = "Ação inválida.";
constexpr const char* kInvalidAmountText = "Informe um valor válido em reais.";

// The errors below start their text with FORBIDDEN: or CONFLICT:; this mapping names those two
// prefixes, with 500 alongside, for run_write_operation.
constexpr ErrorPrefix kCashierPrefixes[] = {kForbiddenPrefix, kConflictPrefix};
constexpr ErrorMapping kCashierErrors{kCashierPrefixes, 500};

// Passes when no role is found (nobody signed in); a role other than reception or owner gets
// FORBIDDEN.
Status check_register_role(sql::Connection& conn) {
  auto role = current_staff_role(conn);
  if (role && *role != staff_role::kRecepcionista && *role != staff_role::kDono)
    return Error("FORBIDDEN:Abertura e fechamento de caixa são feitos pela recepção ou dono.");
  return {};
}

// The noun follows the count: 1 gives "Ainda há 1 comanda aberta", 3 gives "Ainda há 3 comandas
// abertas".
std::string open_orders_refusal(int64_t count) {
  return "CONFLICT:Ainda há " + std::to_string(count) + " " +
         (count == 1 ? "comanda aberta" : "comandas abertas") +
         " no PDV. Encerre todas antes de fechar o caixa.";
}

}  // namespace

Result<json> open_cash_register(sql::Connection& conn, int64_t opening_cents, const std::string& notes) {
  KV_TRY(check_register_role(conn));
  KV_ASSIGN(std::string arena_id, resolve_active_arena_id(conn));
  // Only a no_rows error lets opening go on: a found open shift is a conflict, and any other read
  // error is returned as it is.
  auto open = query_open_register_for_opening(conn, {arena_id});
  if (open) return Error("CONFLICT:Já existe um turno aberto. Confira o caixa.");
  if (!open.error().no_rows()) return std::move(open).error();

  const std::string id = new_uuid();
  const std::string now = now_rfc3339();
  const std::optional<std::string> staff_id = get_current_staff_id(conn);
  KV_TRY(conn.execute(
      "INSERT INTO cash_registers(id, arena_id, status, opening_cents, notes, staff_user_id, opened_at) "
      "VALUES (?1, ?2, 'ABERTO', ?3, ?4, ?5, ?6)",
      {id, arena_id, opening_cents, notes, staff_id, now}));
  // Mirrors the inserted row so the outbox operation and the reply agree; closingCents and
  // closedAt stay null until the shift closes.
  json record{{"id", id},
              {"status", "ABERTO"},
              {"openingCents", opening_cents},
              {"closingCents", nullptr},
              {"notes", notes},
              {"staffUserId", staff_id ? json(*staff_id) : json(nullptr)},
              {"openedAt", now},
              {"closedAt", nullptr}};
  KV_TRY(enqueue_outbox_op(conn, "cashRegister", id, "open", record));
  return json{{"register", std::move(record)}};
}

Result<json> close_cash_register(sql::Connection& conn, int64_t closing_cents, const std::string& register_id) {
  KV_TRY(check_register_role(conn));
  KV_ASSIGN(std::string arena_id, resolve_active_arena_id(conn));
  const std::string now = now_rfc3339();
  auto open_orders = query_open_order_count(conn, {arena_id});
  // A count that cannot be read is taken as zero, so only a readable count of one or more blocks
  // closing.
  const int64_t count = open_orders ? *open_orders : 0;
  if (count >= 1) return Error(open_orders_refusal(count));
  // Only a still ABERTO shift of the active arena changes, so a second close, an unknown id or
  // another arena's shift changes zero rows.
  KV_ASSIGN(int64_t changed,
            conn.execute("UPDATE cash_registers SET status='FECHADO', closing_cents=?1, closed_at=?2 "
                         "WHERE id=?3 AND arena_id=?4 AND status='ABERTO'",
                         {closing_cents, now, register_id, arena_id}));
  if (changed == 0) return Error("CONFLICT:Este turno já foi fechado ou mudou. Confira o caixa.");
  // The outbox gets only the changed fields; the reply reloads the whole row as stored.
  KV_TRY(enqueue_outbox_op(conn, "cashRegister", register_id, "close",
                           json{{"id", register_id}, {"closingCents", closing_cents}, {"closedAt", now}}));
  KV_ASSIGN(json record, load_cash_register_by_id(conn, register_id));
  return json{{"register", std::move(record)}};
}

HttpResponse post_cashier(const ApiState& state, const HttpRequest& request) {
  const auto action = json_get_string(request.body, "action");
  if (action == "OPEN") {
    const auto opening = json_get_i64(request.body, "openingCents");
    // Zero is allowed; a missing, non-integer or negative amount is refused before any write
    // starts.
    if (!opening || *opening < 0) return api_error_str(400, kInvalidAmountText);
    // Notes are optional: missing becomes empty, and surrounding whitespace is trimmed before the
    // length check.
    const std::string notes(trim_text(json_get_string(request.body, "notes").value_or("")));
    if (auto refusal = text_bound_refusal({{notes, TextKind::Note}})) return api_error_str(400, *refusal);
    return run_write_operation(state, kCashierErrors, [&](sql::Connection& conn) -> Result<OpSuccess> {
      KV_ASSIGN(json reply, open_cash_register(conn, *opening, notes));
      std::string id = reply["register"]["id"].get<std::string>();
      return std::move(OpSuccess::created(reply).publish("cashier", "opened", std::move(id)));
    });
  }
  if (action == "CLOSE") {
    const auto register_id = json_get_string(request.body, "registerId");
    if (!register_id || register_id->empty()) return api_error_str(400, kInvalidAmountText);
    const auto closing = json_get_i64(request.body, "closingCents");
    if (!closing || *closing < 0) return api_error_str(400, kInvalidAmountText);
    return run_write_operation(state, kCashierErrors, [&](sql::Connection& conn) -> Result<OpSuccess> {
      KV_ASSIGN(json reply, close_cash_register(conn, *closing, *register_id));
      return std::move(OpSuccess::ok(reply).publish("cashier", "closed", *register_id));
    });
  }
  return api_error_str(400, kInvalidActionText);
}

}  // namespace kv
