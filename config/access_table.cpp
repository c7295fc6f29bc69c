/*
 * Sums the grant-list sizes of every allowed command; denied grants are not counted.
 */
#include "config/access_table.h"

namespace kv::config {

std::size_t AccessTable::allowed_entry_count() const {
  std::size_t n = 0;
  for (const auto& [name, grants] : allowed) n += grants.size();
  return n;
}

}  // namespace kv::config
