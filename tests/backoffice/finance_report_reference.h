// The finance report built the plain way, step by step as its rules read:
// a JSON tree, each payment's comanda line list read on its own, each
// aggregate from its own read. Tests compare the route's answer with it.
//
// Where the rules leave an order open (product and breakdown rows of equal
// amounts), it takes the rows as the route does: lines of the comandas
// closed in the period by closing time, then line-list order.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "backoffice/report_period.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv::test {

Result<nlohmann::json> reference_finance_report(sql::Connection& conn, const ReportPeriod& period);

// Where two report texts part, with some of what follows in each.
std::string first_difference(const std::string& a, const std::string& b);

}  // namespace kv::test
