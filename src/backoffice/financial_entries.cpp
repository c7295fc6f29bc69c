/*
 * Records and voids manual financial entries of the active arena. post_finance checks the body,
 * then inside run_write_operation calls create_financial_entry, which inserts the row, queues an
 * outbox "create" with the same values and publishes "finance_entry_added" on "cashier".
 * patch_finance calls void_financial_entry, whose conditional update touches only an unvoided
 * entry of the active arena. When no row changes, it returns a NOT_FOUND error, which kVoidErrors
 * maps.
 */
#include "backoffice/financial_entries.h"

#include "backoffice/calendar_text.h"
#include "catalogue/amount_limits.h"
#include "shell/server/operation.h"
#include "store/active_arena.h"
#include "store/dates.h"
#include "store/ids.h"
#include "store/json_fields.h"
#include "store/outbox.h"
#include "store/text_limits.h"
#include "store/unicode_text.h"

namespace kv {

using nlohmann::json;

namespace {

// One message for any missing or bad date, kind, description or amount, since the checks are made
// together.
constexpr const char* kInvalidEntryText =
    "Preencha a descrição, a data, a forma de pagamento e um valor válido.";

// The NOT_FOUND error of void_financial_entry is the only prefix listed, with 500 as the mapping's
// fallback status.
constexpr ErrorPrefix kVoidPrefixes[] = {kNotFoundPrefix};
constexpr ErrorMapping kVoidErrors{kVoidPrefixes, 500};

}  // namespace

Result<json> create_financial_entry(sql::Connection& conn, const NewFinancialEntry& entry) {
  // Entries always belong to the arena active at write time; the caller gives no arena.
  KV_ASSIGN(std::string arena_id, resolve_active_arena_id(conn));
  const std::string id = new_uuid();
  const std::string now = now_rfc3339();
  KV_TRY(conn.execute(
      "INSERT INTO financial_entries(id, arena_id, date, kind, description, amount_cents, method, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      {id, arena_id, entry.date, entry.kind, entry.description, entry.amount_cents, entry.method, now}));
  // The outbox copy uses the same id and the same now as created_at, so the queued record matches
  // the stored row.
  KV_TRY(enqueue_outbox_op(conn, "financialEntry", id, "create",
                           json{{"id", id},
                                {"date", entry.date},
                                {"kind", entry.kind},
                                {"description", entry.description},
                                {"amountCents", entry.amount_cents},
                                {"method", entry.method},
                                {"createdAt", now}}));
  return json{{"id", id}};
}

Result<json> void_financial_entry(sql::Connection& conn, const std::string& entry_id) {
  KV_ASSIGN(std::string arena_id, resolve_active_arena_id(conn));
  const std::string now = now_rfc3339();
  // Both conditions matter: arena_id keeps another arena's entry untouched, and voided_at IS NULL
  // makes a second void change 0 rows, so the first void time is never overwritten.
  KV_ASSIGN(int64_t changed,
            conn.execute("UPDATE financial_entries SET voided_at = ?1 WHERE id = ?2 AND arena_id = ?3 "
                         "AND voided_at IS NULL",
                         {now, entry_id, arena_id}));
  if (changed == 0) return Error("NOT_FOUND:Lançamento já estornado ou inexistente.");
  KV_TRY(enqueue_outbox_op(conn, "financialEntry", entry_id, "void", json{{"id", entry_id}, {"voidedAt", now}}));
  return json{{"ok", true}};
}

HttpResponse post_finance(const ApiState& state, const HttpRequest& request) {
  NewFinancialEntry entry;
  // Absent fields become "" or 0 and then fail the check below; only method has a real default,
  // "PIX".
  entry.date = json_get_string(request.body, "date").value_or("");
  entry.kind = json_get_string(request.body, "kind").value_or("");
  entry.description = std::string(trim_text(json_get_string(request.body, "description").value_or("")));
  entry.amount_cents = json_get_i64(request.body, "amountCents").value_or(0);
  entry.method = json_get_string(request.body, "method").value_or("PIX");
  if (!is_exact_calendar_date(entry.date) || (entry.kind != "RECEITA" && entry.kind != "DESPESA") ||
      entry.description.empty() || entry.amount_cents < 1)
    return api_error_str(400, kInvalidEntryText);
  // Runs after the amount is known to be at least 1, so this only bounds large values.
  if (!amount_in_range(entry.amount_cents)) return api_error_str(400, kAmountOutOfRangeMessage);
  // The description is the entry's free text: bounded like any note.
  if (auto refusal = text_bound_refusal({{entry.description, TextKind::Note}, {entry.method}}))
    return api_error_str(400, *refusal);
  return run_write_operation(state, kPlainErrors, [&](sql::Connection& conn) -> Result<OpSuccess> {
    KV_ASSIGN(json reply, create_financial_entry(conn, entry));
    // The id is copied out before reply is handed to OpSuccess::created, so the published event
    // can carry it.
    std::string id = reply["id"].get<std::string>();
    return std::move(OpSuccess::created(reply).publish("cashier", "finance_entry_added", std::move(id)));
  });
}

HttpResponse patch_finance(const ApiState& state, const HttpRequest& request) {
  const auto id = json_get_string(request.body, "id");
  // An absent or empty id is refused before any database work.
  if (!id || id->empty()) return api_error_str(400, "Lançamento inválido.");
  return run_write_operation(state, kVoidErrors, [&](sql::Connection& conn) -> Result<OpSuccess> {
    KV_ASSIGN(json reply, void_financial_entry(conn, *id));
    return std::move(OpSuccess::ok(reply).publish("cashier", "finance_entry_voided", *id));
  });
}

}  // namespace kv
