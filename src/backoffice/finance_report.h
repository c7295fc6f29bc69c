// The finance report: GET /api/finance?start=&end=.
//
// For a period of whole local days: every receipt and expense as one list of
// movements (comanda payments, paid bookings without a comanda, manual
// entries not voided), what is still open (comandas opened in the period with
// a balance, unpaid bookings without a comanda), the cash-register shifts
// opened or closed in the period, and the sales aggregates. Reads only; asks
// for no sign-in.
#pragma once

#include <string>

#include "backoffice/report_period.h"
#include "shell/server/api_state.h"
#include "shell/server/http_types.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

// The report as the JSON text answered (members in name order), written
// once from the rows read: a busy month lists thousands of movements.
Result<std::string> write_finance_report(sql::Connection& conn, const ReportPeriod& period);

HttpResponse get_finance(const ApiState& state, const HttpRequest& request);

}  // namespace kv
