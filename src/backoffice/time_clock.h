// The time clock: POST /api/staff/clock clocks a staff user in or out.
//
// Action OUT clocks out, TOGGLE (the default) clocks out when an entry is
// open and in otherwise, anything else clocks in. The signed-in user clocks
// themself; only the owner may clock another user (`staffUserId`). A user
// has at most one open entry per arena; notes given at clock-out are joined
// to those given at clock-in with " · ".
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/server/api_state.h"
#include "shell/server/http_types.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

struct ClockOutcome {
  bool clocked_in = false;
  std::string target_id;  // the staff user whose time it is
  nlohmann::json reply;   // {"action": "IN"|"OUT", "clock": TimeClockRecord}
};

Result<ClockOutcome> record_staff_clock(sql::Connection& conn, const std::string& action, const std::string& notes,
                                       const std::optional<std::string>& target_id);

// The notes of an entry closed with `closing_notes`.
std::string joined_clock_notes(const std::string& opening_notes, const std::string& closing_notes);

HttpResponse post_staff_clock(const ApiState& state, const HttpRequest& request);

}  // namespace kv
