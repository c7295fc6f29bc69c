/*
 * Starts comanda numbering at 1 when the next-code query gives nothing.
 */
#include "store/order_code.h"

#include "store/row_readers.h"

namespace kv {

std::int64_t next_order_code(sql::Connection& conn) {
  auto code = query_next_order_code(conn);
  return code ? *code : 1;
}

}  // namespace kv
