/*
 * Serves the court endpoints. Each handler runs a core function inside a read or write operation
 * with its own error mapping, and each write publishes a "bookings" event naming the court. The
 * core functions resolve the active arena where they need it, write the courts row and queue a
 * court outbox operation whose payload is the same JSON they return. Removal only clears the
 * active flag and queues deactivate.
 */
#include "catalogue/courts.h"

#include <cstdio>

#include "catalogue/amount_limits.h"
#include "catalogue/request_text.h"
#include "shell/server/operation.h"
#include "store/active_arena.h"
#include "store/dates.h"
#include "store/ids.h"
#include "store/list_loaders.h"
#include "store/outbox.h"
#include "store/row_readers.h"
#include "store/text_limits.h"

namespace kv {

using nlohmann::json;

namespace {

// Court writes refuse only amounts out of range and names too long; every
// other failure keeps the handler's fallback status.
constexpr ErrorPrefix kCourtPrefixes[] = {kBadPrefix};
// Creation falls back to 500 for any failure without a listed prefix, so only a refusal carrying
// kBadPrefix (an amount out of range or a text too long) answers differently.
constexpr ErrorMapping kCourtErrors{kCourtPrefixes, 500};
// A change falls back to 404, so the plain "Quadra não encontrada." answers as not found; any
// other unprefixed failure, a database error included, answers 404 too.
constexpr ErrorMapping kCourtChangeErrors{kCourtPrefixes, 404};

// %02lld pads to at least two digits: SOCIETY with 3 gives "Campo Society 03", any other sport
// with 3 gives "Quadra Areia 03", and 123 stays "123".
std::string default_court_name(const std::string& sport, std::int64_t number) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%02lld", static_cast<long long>(number));
  return std::string(sport == kSportSociety ? "Campo Society " : "Quadra Areia ") + digits;
}

}  // namespace

Result<json> load_active_courts(sql::Connection& conn) {
  KV_ASSIGN(std::string arena_id, resolve_active_arena_id(conn));
  KV_ASSIGN(KeyedList courts, list_courts(conn, arena_id, true));
  return json{{"courts", courts.list}};
}

// An hourlyRate out of range refuses the creation before anything is written; an absent one takes
// default_rate, and a negative one is stored as 0.
Result<json> create_court(sql::Connection& conn, const std::string& sport, const json& body,
                          std::int64_t default_rate) {
  KV_ASSIGN(std::string arena_id, resolve_active_arena_id(conn));
  auto given_rate = json_get_i64(body, "hourlyRate");
  KV_TRY(check_amount(given_rate));
  // Both reads only feed defaults: a failure counts as 0.
  auto count = query_active_court_count_by_sport(conn, {arena_id, sport});
  auto highest = query_max_court_sort_order(conn, {arena_id});
  const std::int64_t active_count = count ? *count : 0;
  // The new court sorts after all others: a highest sort_order of 4 gives 5, and no courts or a
  // failed read give 1.
  const std::int64_t sort_order = (highest ? *highest : 0) + 1;

  auto name = json_trimmed_string(body, "name");
  KV_TRY(check_texts({{name}}));
  // A blank or absent name takes the numbered default: with two courts counted for the sport, the
  // name ends in 03.
  if (!name || name->empty()) name = default_court_name(sport, active_count + 1);
  std::int64_t rate = given_rate.value_or(default_rate);
  if (rate < 0) rate = 0;
  const bool covered = json_get_bool(body, "covered").value_or(false);

  const std::string id = new_uuid();
  const std::string created_at = now_rfc3339();
  KV_TRY(conn.execute(
      "INSERT INTO courts(id, arena_id, name, sport, hourly_rate, covered, active, sort_order, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, ?7, ?8)",
      {id, arena_id, *name, sport, rate, covered, sort_order, created_at}));
  // Built from the bound values rather than read back, so the reply and the queued payload are
  // exactly what was inserted.
  json court = {{"id", id},         {"arenaId", arena_id}, {"name", *name},
                {"sport", sport},   {"hourlyRate", rate},  {"covered", covered},
                {"active", true},   {"sortOrder", sort_order}, {"createdAt", created_at}};
  KV_TRY(enqueue_outbox_op(conn, "court", id, "upsert", court));
  return json{{"court", court}};
}

Result<json> update_court(sql::Connection& conn, const std::string& court_id, const json& body) {
  auto stored = query_court_fields(conn, {court_id});
  // The stored fields are loaded first, so members the body leaves out keep their stored values in
  // the full-row UPDATE below.
  if (!stored) {
    if (stored.error().no_rows()) return Error("Quadra não encontrada.");
    return std::move(stored).error();
  }
  auto given_rate = json_get_i64(body, "hourlyRate");
  KV_TRY(check_amount(given_rate));
  auto name = json_trimmed_string(body, "name");
  KV_TRY(check_texts({{name}}));
  CourtFields court = std::move(stored).value();
  if (name && !name->empty()) court.name = *name;
  // A sport other than the two known ones is left unchanged rather than refused.
  if (auto sport = json_get_string(body, "sport"); sport && (*sport == kSportSociety || *sport == kSportAreia))
    court.sport = *sport;
  if (given_rate) court.hourly_rate = *given_rate > 0 ? *given_rate : 0;
  if (auto covered = json_get_bool(body, "covered")) court.covered = *covered ? 1 : 0;

  KV_TRY(conn.execute("UPDATE courts SET name=?1, sport=?2, hourly_rate=?3, covered=?4 WHERE id=?5",
                      {court.name, court.sport, court.hourly_rate, court.covered != 0, court_id}));
  json changed = {{"id", court_id},          {"name", court.name},
                  {"sport", court.sport},    {"hourlyRate", court.hourly_rate},
                  {"covered", court.covered != 0}, {"active", court.active != 0}};
  KV_TRY(enqueue_outbox_op(conn, "court", court_id, "upsert", changed));
  return json{{"court", changed}};
}

Result<json> deactivate_court(sql::Connection& conn, const std::string& court_id) {
  // There is no existence check: an unknown id updates no row, yet the deactivate operation is
  // still queued and the reply is still ok.
  KV_TRY(conn.execute("UPDATE courts SET active = 0 WHERE id = ?1", {court_id}));
  KV_TRY(enqueue_outbox_op(conn, "court", court_id, "deactivate", json{{"id", court_id}}));
  return json{{"ok", true}};
}

HttpResponse get_courts(const ApiState& state, const HttpRequest&) {
  return run_read_operation(state, kPlainErrors, [](sql::Connection& conn) -> Result<HttpResponse> {
    KV_ASSIGN(json reply, load_active_courts(conn));
    return HttpResponse::json(200, reply);
  });
}

HttpResponse post_courts(const ApiState& state, const HttpRequest& request) {
  // The sport is settled before the operation starts. Anything but SOCIETY, an absent sport
  // included, becomes AREIA with default rate 8000; SOCIETY gets 18000.
  const bool society = json_get_string(request.body, "sport") == std::optional<std::string>(kSportSociety);
  const std::string sport = society ? kSportSociety : kSportAreia;
  const std::int64_t default_rate = society ? 18000 : 8000;
  return run_write_operation(state, kCourtErrors, [&](sql::Connection& conn) -> Result<OpSuccess> {
    KV_ASSIGN(json reply, create_court(conn, sport, request.body, default_rate));
    std::string id = reply["court"]["id"];
    return OpSuccess::created(reply).publish("bookings", "court_created", id);
  });
}

HttpResponse patch_court(const ApiState& state, const HttpRequest& request) {
  const std::string& id = request.params.at("id");
  return run_write_operation(state, kCourtChangeErrors, [&](sql::Connection& conn) -> Result<OpSuccess> {
    KV_ASSIGN(json reply, update_court(conn, id, request.body));
    return OpSuccess::ok(reply).publish("bookings", "court_updated", id);
  });
}

HttpResponse delete_court(const ApiState& state, const HttpRequest& request) {
  const std::string& id = request.params.at("id");
  return run_write_operation(state, kPlainErrors, [&](sql::Connection& conn) -> Result<OpSuccess> {
    KV_ASSIGN(json reply, deactivate_court(conn, id));
    return OpSuccess::ok(reply).publish("bookings", "court_removed", id);
  });
}

}  // namespace kv
