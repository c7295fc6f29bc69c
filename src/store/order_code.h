// Comanda codes: one increasing number across every arena of the database.
#pragma once

#include <cstdint>

#include "store/sqlite.h"

namespace kv {

// MAX(code) + 1 over all orders; 1 on an empty table or when the read fails.
std::int64_t next_order_code(sql::Connection& conn);

}  // namespace kv
