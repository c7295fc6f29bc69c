// The bound on what a comanda can owe.
//
// Every change to a comanda's live lines (cancelled ones left out) keeps the
// sum of their totals within the amount range (±10^12 cents): a new line
// adds its total, a cancel takes its line's total away. So the comanda's
// total, what is paid on it and what remains can never overflow, whatever
// order the lines were added and cancelled in.
#pragma once

#include <cstdint>
#include <string>

#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

// Nothing when the sum of the comanda's live line totals plus `change` stays
// in range, else the amount refusal ("BAD:"). A stored total that is not an
// integer counts 0; stored totals whose sum passes 64 bits are past the
// bound too.
Status check_comanda_sum_change(sql::Connection& conn, const std::string& order_id, int64_t change);

// The same check for cancelling one of the comanda's live lines: its total
// (when an integer) leaves the sum.
Status check_comanda_sum_without_line(sql::Connection& conn, const std::string& order_id,
                                      const std::string& item_id);

}  // namespace kv
