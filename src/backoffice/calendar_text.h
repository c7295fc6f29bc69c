// Calendar dates as the back office accepts them from the page: exactly
// "YYYY-MM-DD" naming a real day (2024-02-30, 2024-2-01 and "2024-01-01 "
// are refused).
#pragma once

#include <string_view>

namespace kv {

bool is_exact_calendar_date(std::string_view text);

}  // namespace kv
