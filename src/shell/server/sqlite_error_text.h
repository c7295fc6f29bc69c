// sqlite_error_text: the display text of a store failure, which database
// bodies return as their failure text (a SQLite message such as a constraint
// or lock message, "Query returned no rows", or the store layer's own short
// English description).
#pragma once

#include <string>

#include "store/result.h"

namespace kv {

std::string sqlite_error_text(const Error& error);

}  // namespace kv
