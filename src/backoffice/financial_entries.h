// Manual financial entries: income (RECEITA) or expense (DESPESA) recorded
// outside the point of sale on a calendar date. POST /api/finance records
// one; PATCH /api/finance voids one (an entry is never changed or deleted,
// and a void is final). Neither asks for a staff sign-in.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/server/api_state.h"
#include "shell/server/http_types.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

struct NewFinancialEntry {
  std::string date;         // "%Y-%m-%d", checked
  std::string kind;         // RECEITA or DESPESA
  std::string description;  // trimmed, not empty, at most a note's length
  int64_t amount_cents = 0; // 1 to 10^12
  std::string method;       // as the page sends it ("PIX" by default)
};

// {"id": the new entry's id}.
Result<nlohmann::json> create_financial_entry(sql::Connection& conn, const NewFinancialEntry& entry);
// {"ok": true}; "NOT_FOUND:..." when the arena has no such unvoided entry.
Result<nlohmann::json> void_financial_entry(sql::Connection& conn, const std::string& entry_id);

HttpResponse post_finance(const ApiState& state, const HttpRequest& request);
HttpResponse patch_finance(const ApiState& state, const HttpRequest& request);

}  // namespace kv
