/*
 * Records clock-in and clock-out entries in staff_time_clocks and queues each change as a
 * staffClock outbox operation. post_staff_clock prepares the request: it upper-cases the action,
 * trims the notes, treats an empty staffUserId as absent and checks text bounds. It then runs
 * record_staff_clock inside a write operation. record_staff_clock passes the session gate, lets
 * only the owner target another user, looks up the target's open entry in the active arena, and
 * either inserts a new entry or closes the open one. The outcome decides between a created reply
 * and an ok reply, and names the published staff event.
 */
#include "backoffice/time_clock.h"

#include "backoffice/staff_gate.h"
#include "shell/server/operation.h"
#include "store/active_arena.h"
#include "store/dates.h"
#include "store/ids.h"
#include "store/json_fields.h"
#include "store/outbox.h"
#include "store/row_readers.h"
#include "store/text_limits.h"
#include "store/unicode_text.h"

namespace kv {

using nlohmann::json;

namespace {

// The gate's 401/403 refusals and the 409 refusals below keep their status. Any other failure
// becomes 500.
constexpr ErrorPrefix kClockPrefixes[] = {kStaff401Prefix, kStaff403Prefix, kStaff409Prefix};
constexpr ErrorMapping kClockErrors{kClockPrefixes, 500};

}  // namespace

// An empty side is dropped so no dangling separator appears. ("early", "") gives "early", and
// ("early", "late") gives "early · late".
std::string joined_clock_notes(const std::string& opening_notes, const std::string& closing_notes) {
  if (closing_notes.empty()) return opening_notes;
  if (opening_notes.empty()) return closing_notes;
  return opening_notes + " · " + closing_notes;
}

Result<ClockOutcome> record_staff_clock(sql::Connection& conn, const std::string& action, const std::string& notes,
                                       const std::optional<std::string>& target_id) {
  KV_ASSIGN(json profile, require_staff_session(conn));
  const std::string self_id = profile_id(profile);
  // Without staffUserId the user clocks themself, which always passes the owner check below.
  const std::string target = target_id.value_or(self_id);
  if (target != self_id && profile_role(profile) != staff_role::kDono)
    return Error("403:Sem permissão para alterar o ponto de outro funcionário.");
  KV_ASSIGN(std::string arena_id, resolve_active_arena_id(conn));

  std::optional<OpenClock> open;
  auto found = query_open_clock_in_arena(conn, {arena_id, target});
  if (found) {
    open = std::move(found).value();
  } else if (!found.error().no_rows()) {
    return std::move(found).error();
  }
  const std::string now = now_rfc3339();
  bool clock_out;
  if (action == "OUT") {
    if (!open) return Error("409:Não há ponto de entrada em aberto.");
    clock_out = true;
  } else if (action == "TOGGLE") {
    // TOGGLE never refuses: it closes the open entry or, when there is none, opens a new one.
    clock_out = open.has_value();
  } else {
    if (open) return Error("409:Já existe um ponto de entrada em aberto.");
    clock_out = false;
  }

  ClockOutcome out;
  out.target_id = target;
  if (!clock_out) {
    const std::string id = new_uuid();
    KV_TRY(conn.execute(
        "INSERT INTO staff_time_clocks(id, arena_id, staff_user_id, clock_in_at, notes, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?4, ?4)",
        {id, arena_id, target, now, notes}));
    KV_TRY(enqueue_outbox_op(conn, "staffClock", id, "in",
                             json{{"id", id}, {"staffUserId", target}, {"clockInAt", now}, {"notes", notes}}));
    out.clocked_in = true;
    out.reply = json{{"action", "IN"},
                     {"clock", {{"id", id}, {"clockInAt", now}, {"clockOutAt", nullptr}, {"notes", notes}}}};
    return out;
  }
  // The closing notes are merged with the notes stored at clock-in, and the merged text overwrites
  // the row and goes into the outbox payload.
  const std::string joined = joined_clock_notes(open->notes, notes);
  KV_TRY(conn.execute("UPDATE staff_time_clocks SET clock_out_at = ?1, notes = ?2, updated_at = ?1 WHERE id = ?3",
                      {now, joined, open->id}));
  KV_TRY(enqueue_outbox_op(conn, "staffClock", open->id, "out",
                           json{{"id", open->id}, {"clockOutAt", now}, {"notes", joined}}));
  out.reply = json{{"action", "OUT"},
                   {"clock", {{"id", open->id}, {"clockInAt", open->clock_in_at}, {"clockOutAt", now}, {"notes", joined}}}};
  return out;
}

HttpResponse post_staff_clock(const ApiState& state, const HttpRequest& request) {
  const auto action_member = json_get_string(request.body, "action");
  const std::string action = action_member ? upper_text(*action_member) : std::string("TOGGLE");
  const std::string notes(trim_text(json_get_string(request.body, "notes").value_or("")));
  std::optional<std::string> target = json_get_string(request.body, "staffUserId");
  if (target && target->empty()) target.reset();
  if (auto refusal = text_bound_refusal({{notes, TextKind::Note}, {target}})) return staff_api_error_str(400, *refusal);
  return run_write_operation(state, kClockErrors, [&](sql::Connection& conn) -> Result<OpSuccess> {
    KV_ASSIGN(ClockOutcome outcome, record_staff_clock(conn, action, notes, target));
    // A clock-in creates a new entry and a clock-out only changes one, which is why the reply
    // kinds differ.
    OpSuccess success = outcome.clocked_in ? OpSuccess::created(outcome.reply) : OpSuccess::ok(outcome.reply);
    return std::move(success.publish("staff", outcome.clocked_in ? "clock_in" : "clock_out", outcome.target_id));
  });
}

}  // namespace kv
