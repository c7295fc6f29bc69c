/*
 * Turns a store failure into its display text, naming the no-rows case.
 */
#include "shell/server/sqlite_error_text.h"

namespace kv {

std::string sqlite_error_text(const Error& error) {
  if (error.no_rows()) return "Query returned no rows";
  return error.message;
}

}  // namespace kv
