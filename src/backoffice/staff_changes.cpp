/*
 * Carries out the owner's changes to the active arena's staff: creating, editing and removing
 * staff users. The route handlers check the request body first. When a password is to be stored,
 * they confirm the owner's session on a read-only connection, hash the password on the password
 * lane and only then write on the store lane. Removal goes straight to a write. Each store
 * function checks the owner session again inside its write, changes staff_users, queues a
 * staffUser outbox operation in the same write and returns the reply JSON that its handler
 * publishes as a staff event.
 */
#include "backoffice/staff_changes.h"

#include "backoffice/request_params.h"
#include "backoffice/staff_gate.h"
#include "shell/server/operation.h"
#include "store/active_arena.h"
#include "store/dates.h"
#include "store/ids.h"
#include "store/json_fields.h"
#include "store/outbox.h"
#include "store/password.h"
#include "store/row_readers.h"
#include "store/text_limits.h"
#include "store/unicode_text.h"
#include "store/value_readers.h"

namespace kv {

using nlohmann::json;

namespace {

// Both minimums count bytes, not characters. They are checked after trimming, so a name made of
// one two-byte UTF-8 letter such as "é" already passes kMinNameBytes.
constexpr std::size_t kMinNameBytes = 2;
constexpr std::size_t kMinStaffPasswordBytes = 4;

// Each route's mapping lists the status prefixes its store function can return. Create has no 400
// or 404 of its own, while update and remove return both.
constexpr ErrorPrefix kCreatePrefixes[] = {kStaff401Prefix, kStaff403Prefix, kStaff409Prefix};
constexpr ErrorMapping kCreateErrors{kCreatePrefixes, 500};
constexpr ErrorPrefix kUpdatePrefixes[] = {kStaff400Prefix, kStaff401Prefix, kStaff403Prefix, kStaff404Prefix,
                                           kStaff409Prefix};
constexpr ErrorMapping kUpdateErrors{kUpdatePrefixes, 500};
constexpr ErrorPrefix kRemovePrefixes[] = {kStaff400Prefix, kStaff401Prefix, kStaff403Prefix, kStaff404Prefix,
                                           kStaff409Prefix};
constexpr ErrorMapping kRemoveErrors{kRemovePrefixes, 500};

// Returned by keep_an_active_owner. Its "409:" prefix is in the update and remove mappings.
constexpr const char* kLastOwnerText = "409:A arena precisa de pelo menos um dono ativo.";

// The stored role and active flag of a user about to be removed, read only to decide whether the
// removal would drop the arena's last active owner.
struct StaffStanding {
  std::string role;
  int64_t active = 0;
};

// (staff id, arena id)
constexpr TupleReader<StaffStanding, Text, Int> query_staff_standing{
    "SELECT role, active FROM staff_users WHERE id = ?1 AND arena_id = ?2"};
// (arena id, staff id): the arena's active owners besides that user.
constexpr TupleReader<int64_t, Int> count_other_active_owners{
    "SELECT COUNT(*) FROM staff_users WHERE arena_id = ?1 AND id != ?2 AND active = 1 AND upper(role) = 'DONO'"};

// Compared upper-cased, as count_other_active_owners compares upper(role), so both checks treat a
// stored role the same way whatever its case.
bool is_owner_role(std::string_view role) { return upper_text(role) == staff_role::kDono; }

// An arena whose only active owner stops being one could never be managed
// again: owner-only routes would refuse everyone. The change is refused when
// the user is an active owner now, would not be one after it, and is the
// arena's last. Runs inside the change's transaction.
Status keep_an_active_owner(sql::Connection& conn, const std::string& arena_id, const std::string& staff_id,
                            bool owner_now, bool owner_after) {
  // Only the step from active owner to anything else is checked: an active owner given another
  // role, switched off or removed. A change that keeps them owner, or one that touches a
  // non-owner, returns at once without counting.
  if (!owner_now || owner_after) return {};
  KV_ASSIGN(int64_t others, count_other_active_owners(conn, {arena_id, staff_id}));
  // With no other active owner this user is the last one, so the 409 stops the caller's KV_TRY
  // chain before anything is written.
  if (others == 0) return Error(kLastOwnerText);
  return {};
}

// The form usernames are stored and compared in: " Ana " and "ana" name the same login.
std::string normalized_username(std::string_view text) { return lower_text(trim_text(text)); }
std::string trimmed(std::string_view text) { return std::string(trim_text(text)); }

// The staffUser "upsert" payload (no arena, no times).
json upsert_payload(const std::string& id, const NewStaffUser& u, const std::string& password_hash) {
  return json{{"id", id},           {"name", u.name},     {"username", u.username},
              {"passwordHash", password_hash},             {"role", u.role},
              {"phone", u.phone},   {"document", u.document}, {"notes", u.notes},
              {"active", u.active}};
}

// The reply's record: no password or hash, and the caller adds the times.
json staff_record(const std::string& id, const std::string& arena_id, const NewStaffUser& u) {
  return json{{"id", id},           {"arenaId", arena_id},    {"name", u.name},   {"username", u.username},
              {"role", u.role},     {"phone", u.phone},       {"document", u.document},
              {"notes", u.notes},   {"active", u.active}};
}

}  // namespace

Result<json> create_staff_user(sql::Connection& conn, const NewStaffUser& user, const std::string& hash) {
  KV_TRY(require_staff_session(conn, kOwnerOnly));
  KV_ASSIGN(std::string arena_id, resolve_active_arena_id(conn));
  // A found row means the name is taken. no_rows means it is free, and any other read error is
  // passed on as it is. The lookup only matches because post_staff has already normalised
  // user.username.
  auto taken = query_staff_id_by_username(conn, {arena_id, user.username});
  if (taken) return Error("409:Já existe um funcionário com esse usuário de login.");
  if (!taken.error().no_rows()) return std::move(taken).error();

  const std::string id = new_uuid();
  const std::string now = now_rfc3339();
  // created_at and updated_at both bind ?11, so a new user's two times are equal, and the reply
  // repeats the same `now`.
  KV_TRY(conn.execute(
      "INSERT INTO staff_users(id, arena_id, name, username, password_hash, role, phone, document, notes, active, "
      "created_at, updated_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?11)",
      {id, arena_id, user.name, user.username, hash, user.role, user.phone, user.document, user.notes,
       user.active ? 1 : 0, now}));
  KV_TRY(enqueue_outbox_op(conn, "staffUser", id, "upsert", upsert_payload(id, user, hash)));
  json record = staff_record(id, arena_id, user);
  record["createdAt"] = now;
  record["updatedAt"] = now;
  return json{{"staff", std::move(record)}};
}

Result<json> update_staff_user(sql::Connection& conn, const std::string& staff_id, const json& body,
                               const std::optional<std::string>& new_hash) {
  KV_ASSIGN(json profile, require_staff_session(conn, kOwnerOnly));
  const std::string self_id = profile_id(profile);
  KV_ASSIGN(std::string arena_id, resolve_active_arena_id(conn));
  auto stored = query_staff_user_for_update(conn, {staff_id, arena_id});
  if (!stored) {
    if (stored.error().no_rows()) return Error("404:Funcionário não encontrado.");
    return std::move(stored).error();
  }
  // Every field starts from the stored row and is overridden below only when the body gives an
  // acceptable value. The password slot stays empty because the hash alone carries the password.
  NewStaffUser u{stored->name,  stored->username, std::string(), stored->role,
                 stored->phone, stored->document, stored->notes, stored->active != 0};
  std::string hash = stored->password_hash;

  // The texts the body gives, as they would be stored, within their bounds.
  auto given = [&](const char* member, std::string (*normalise)(std::string_view)) -> std::optional<std::string> {
    auto value = json_get_string(body, member);
    if (!value) return std::nullopt;
    return normalise(*value);
  };
  // All bounds are checked before any field is taken, so one over-long field fails the whole
  // request with 400 and changes nothing.
  KV_TRY(check_texts({{given("name", &trimmed)},
                      {given("username", &normalized_username)},
                      {given("phone", &trimmed)},
                      {given("document", &trimmed)},
                      {given("notes", &trimmed), TextKind::Note}},
                     "400:"));

  // A name under 2 bytes after trimming is ignored and the stored name kept, whereas post_staff
  // refuses such a name.
  if (auto name = json_get_string(body, "name"); name && trim_text(*name).size() >= kMinNameBytes)
    u.name = trimmed(*name);
  if (auto username = json_get_string(body, "username")) {
    std::string wanted = normalized_username(*username);
    // A wanted name equal to the stored one, or shorter than 2 bytes, leaves the username
    // untouched and skips every check below.
    if (wanted.size() >= kMinNameBytes && wanted != stored->username) {
      if (stored->username.find('@') != std::string::npos || staff_id == self_id)
        return Error("403:O e-mail de acesso não pode ser alterado.");
      // The lookup excludes this user's own id, so only another user holding the name gives a 409.
      auto other = find_username_taken_by_other(conn, {arena_id, wanted, staff_id});
      if (other) return Error("409:Esse nome de usuário já está em uso.");
      if (!other.error().no_rows()) return std::move(other).error();
      u.username = std::move(wanted);
    }
  }
  // An empty password means unchanged, a short one is a 400, and any other password needs the
  // caller's hash.
  if (auto password = json_get_string(body, "password"); password && !password->empty()) {
    // A short password is refused rather than silently kept; an empty one
    // means "unchanged", as the edit form sends it.
    if (password->size() < kMinStaffPasswordBytes) return Error(std::string("400:") + kStaffFieldsText);
    // patch_staff_user hashes every password of 4 bytes or more, so this 500 only arises when a
    // caller passes no hash for such a password.
    if (!new_hash) return Error("500:Senha nova sem hash.");
    hash = *new_hash;
  }
  // An unknown role is ignored and the stored one kept, whereas creation refuses it with 400.
  if (auto role = json_get_string(body, "role"); role && is_staff_role(*role)) u.role = *role;
  if (auto phone = json_get_string(body, "phone")) u.phone = trimmed(*phone);
  if (auto document = json_get_string(body, "document")) u.document = trimmed(*document);
  if (auto notes = json_get_string(body, "notes")) u.notes = trimmed(*notes);
  if (auto active = json_get_bool(body, "active")) {
    // Only switching oneself off is refused; sending active=true for oneself is accepted.
    if (!*active && staff_id == self_id) return Error("400:Você não pode desativar o próprio acesso.");
    u.active = *active;
  }

  // Owner status before comes from the stored row, after from the merged record, so demoting and
  // deactivating are caught alike.
  KV_TRY(keep_an_active_owner(conn, arena_id, staff_id, stored->active != 0 && is_owner_role(stored->role),
                              u.active && is_owner_role(u.role)));

  const std::string now = now_rfc3339();
  // Only updated_at changes; created_at is kept. The WHERE clause needs only the id because the
  // earlier read already tied this id to the active arena.
  KV_TRY(conn.execute(
      "UPDATE staff_users SET name=?1, username=?2, password_hash=?3, role=?4, phone=?5, document=?6, notes=?7, "
      "active=?8, updated_at=?9 WHERE id=?10",
      {u.name, u.username, hash, u.role, u.phone, u.document, u.notes, u.active ? 1 : 0, now, staff_id}));
  KV_TRY(enqueue_outbox_op(conn, "staffUser", staff_id, "upsert", upsert_payload(staff_id, u, hash)));
  json record = staff_record(staff_id, arena_id, u);
  record["updatedAt"] = now;
  return json{{"staff", std::move(record)}};
}

Result<json> remove_staff_user(sql::Connection& conn, const std::string& staff_id) {
  KV_ASSIGN(json profile, require_staff_session(conn, kOwnerOnly));
  // Checked before any read, so asking to remove oneself is a 400 even for an id that does not
  // exist.
  if (staff_id == profile_id(profile)) return Error("400:Você não pode excluir o próprio usuário.");
  KV_ASSIGN(std::string arena_id, resolve_active_arena_id(conn));
  auto found = query_staff_standing(conn, {staff_id, arena_id});
  if (!found) {
    if (found.error().no_rows()) return Error("404:Funcionário não encontrado.");
    return std::move(found).error();
  }
  // After removal the user is never an owner, so an active owner can be removed only while another
  // active owner remains.
  KV_TRY(keep_an_active_owner(conn, arena_id, staff_id, found->active != 0 && is_owner_role(found->role), false));
  // Items, payments and cash-register shifts are detached and time clocks deleted before the user
  // row, so no remaining row still names the removed id.
  for (const char* sql : {"UPDATE order_items SET staff_user_id = NULL WHERE staff_user_id = ?1",
                          "UPDATE payments SET staff_user_id = NULL WHERE staff_user_id = ?1",
                          "UPDATE cash_registers SET staff_user_id = NULL WHERE staff_user_id = ?1",
                          "DELETE FROM staff_time_clocks WHERE staff_user_id = ?1",
                          "DELETE FROM staff_users WHERE id = ?1"}) {
    KV_TRY(conn.execute(sql, {staff_id}));
  }
  // The delete payload carries only the id.
  KV_TRY(enqueue_outbox_op(conn, "staffUser", staff_id, "delete", json{{"id", staff_id}}));
  return json{{"ok", true}};
}

namespace {

// A change that stores a new password: once the owner's session is
// confirmed on a read-only connection, the password is hashed on the
// password lane, and `write` then stores the change with that hash on the
// store lane (where the body checks everything again).
Step with_password_hash(const ApiState& state, const ErrorMapping& errors, std::string password,
                        std::function<HttpResponse(const ApiState&, const std::string& hash)> write) {
  // `errors` is captured by reference, so it must outlive every step. Both callers pass one of
  // this file's namespace-scope mappings.
  return Step::then(Lane::Read, [state, &errors, password = std::move(password), write = std::move(write)]() -> Step {
    // The owner gate runs before hashing, so a request without an owner session never costs a
    // hash.
    auto gate = state.db.read([](sql::Connection& conn) -> Status {
      KV_TRY(require_staff_session(conn, kOwnerOnly));
      return {};
    });
    if (!gate) return map_error(gate.error(), errors);
    return Step::then(Lane::Password, [state, password, write]() -> Step {
      // Hashed on the password lane; the store lane is not held until the hash is ready.
      std::string hash = hash_password(password);
      return Step::then(Lane::Store, [state, hash = std::move(hash), write]() -> Step { return write(state, hash); });
    });
  });
}

}  // namespace

Step post_staff(const ApiState& state, const HttpRequest& request) {
  const json& body = request.body;
  NewStaffUser user;
  user.name = trimmed(json_get_string(body, "name").value_or(""));
  user.username = normalized_username(json_get_string(body, "username").value_or(""));
  user.password = json_get_string(body, "password").value_or("");
  user.role = json_get_string(body, "role").value_or(std::string(staff_role::kGarcom));
  user.phone = trimmed(json_get_string(body, "phone").value_or(""));
  user.document = trimmed(json_get_string(body, "document").value_or(""));
  user.notes = trimmed(json_get_string(body, "notes").value_or(""));
  // json_get_bool gives an optional, and only an explicit false compares equal to false, so an
  // absent member creates an active user.
  user.active = json_get_bool(body, "active") != false;
  // The lengths are measured after trimming and lower-casing, so "  a " counts as 1 byte and is
  // refused.
  if (user.name.size() < kMinNameBytes || user.username.size() < kMinNameBytes ||
      user.password.size() < kMinStaffPasswordBytes)
    return staff_api_error_str(400, kStaffFieldsText);
  if (!is_staff_role(user.role)) return staff_api_error_str(400, "Cargo inválido.");
  if (auto refusal = text_bound_refusal(
          {{user.name}, {user.username}, {user.phone}, {user.document}, {user.notes, TextKind::Note}}))
    return staff_api_error_str(400, *refusal);
  std::string password = user.password;
  return with_password_hash(state, kCreateErrors, std::move(password),
                            [user](const ApiState& state, const std::string& hash) {
                              return run_write_operation(state, kCreateErrors, [&](sql::Connection& conn) -> Result<OpSuccess> {
                                KV_ASSIGN(json reply, create_staff_user(conn, user, hash));
                                // The new id is taken from the reply so the published event names
                                // the created user.
                                std::string id = reply["staff"]["id"].get<std::string>();
                                return std::move(OpSuccess::created(reply).publish("staff", "created", std::move(id)));
                              });
                            });
}

Step patch_staff_user(const ApiState& state, const HttpRequest& request) {
  const std::string id = path_id(request);
  // The body is copied into the lambda because the write may run on a later lane, after the
  // request is gone.
  auto write = [id, body = request.body](const ApiState& state, const std::optional<std::string>& hash) {
    return run_write_operation(state, kUpdateErrors, [&](sql::Connection& conn) -> Result<OpSuccess> {
      KV_ASSIGN(json reply, update_staff_user(conn, id, body, hash));
      return std::move(OpSuccess::ok(reply).publish("staff", "updated", id));
    });
  };
  // A new password usable as one is hashed before the store is touched; a
  // short one is refused by the body where it always was.
  auto password = json_get_string(request.body, "password");
  // A missing or short password goes straight to the store lane with no hash and no gate.
  // update_staff_user then treats an empty password as unchanged, refuses a short one with 400 and
  // checks the session itself.
  if (!password || password->size() < kMinStaffPasswordBytes) {
    return Step::then(Lane::Store, [state, write]() -> Step { return write(state, std::nullopt); });
  }
  return with_password_hash(state, kUpdateErrors, *password,
                            [write](const ApiState& state, const std::string& hash) { return write(state, hash); });
}

// Removal stores no password, so it runs as one write operation with no lane steps.
HttpResponse delete_staff_user(const ApiState& state, const HttpRequest& request) {
  const std::string id = path_id(request);
  return run_write_operation(state, kRemoveErrors, [&](sql::Connection& conn) -> Result<OpSuccess> {
    KV_ASSIGN(json reply, remove_staff_user(conn, id));
    return std::move(OpSuccess::ok(reply).publish("staff", "deleted", id));
  });
}

}  // namespace kv
