/*
 * Changes the signed-in staff member's own password in three steps on separate lanes. The read
 * lane finds the owner and admits the attempt through SignInThrottle, keyed on the trimmed,
 * lowercased username. The password lane verifies the current password and hashes the new one. The
 * store lane writes the hash through store_staff_password, which reads the owner again and refuses
 * if the session user or the stored hash changed since the check. It then updates staff_users and
 * queues an outbox "upsert" with the full user record.
 */
#include "backoffice/password_change.h"

#include <nlohmann/json.hpp>

#include "backoffice/staff_auth.h"
#include "backoffice/staff_gate.h"
#include "shell/server/operation.h"
#include "store/dates.h"
#include "store/json_fields.h"
#include "store/outbox.h"
#include "store/password.h"
#include "store/row_readers.h"
#include "store/unicode_text.h"

namespace kv {

using nlohmann::json;

namespace {

// Limits are on byte length, so multi-byte characters count more than once.
constexpr std::size_t kMinNewPasswordBytes = 6;
constexpr std::size_t kMaxNewPasswordBytes = 100;

constexpr ErrorPrefix kPasswordPrefixes[] = {kStaff400Prefix, kStaff401Prefix, kStaff403Prefix, kStaff404Prefix};
constexpr ErrorMapping kPasswordErrors{kPasswordPrefixes, 500};
constexpr const char* kWrongCurrentText = "400:A senha atual está incorreta.";

}  // namespace

// The owner is whoever require_staff_session finds; the credentials are read by that profile id.
Result<PasswordOwner> read_password_owner(sql::Connection& conn) {
  KV_ASSIGN(json profile, require_staff_session(conn));
  PasswordOwner owner;
  owner.id = profile_id(profile);
  KV_ASSIGN(owner.stored, query_staff_credentials(conn, {owner.id}));
  return owner;
}

Result<std::string> store_staff_password(sql::Connection& conn, const PasswordOwner& checked,
                                         const std::string& new_hash) {
  // This runs again on the store lane's connection, because the session or hash may have changed
  // while the hashing ran.
  KV_ASSIGN(PasswordOwner owner, read_password_owner(conn));
  // Another user signed in, or the password changed since it was checked:
  // the current password given is no longer known to be right.
  if (owner.id != checked.id || owner.stored.password_hash != checked.stored.password_hash)
    return Error(kWrongCurrentText);
  const StaffCredentials& user = owner.stored;
  const std::string now = now_rfc3339();
  KV_TRY(conn.execute("UPDATE staff_users SET password_hash = ?1, updated_at = ?2 WHERE id = ?3",
                      {new_hash, now, owner.id}));
  // The upsert sends the whole user, with active always true and the new hash, not only the
  // changed field.
  KV_TRY(enqueue_outbox_op(conn, "staffUser", owner.id, "upsert",
                           json{{"id", owner.id},
                                {"arenaId", user.arena_id},
                                {"name", user.name},
                                {"username", user.username},
                                {"passwordHash", new_hash},
                                {"role", user.role},
                                {"phone", user.phone},
                                {"document", user.document},
                                {"notes", user.notes},
                                {"active", true},
                                {"updatedAt", now}}));
  // The id is returned so the caller can publish it with "password_changed".
  return owner.id;
}

Step post_staff_password_change(const ApiState& state, const HttpRequest& request, SignInThrottle& throttle) {
  // Absent fields become empty; an empty new password then fails the length check.
  std::string current = json_get_string(request.body, "currentPassword").value_or("");
  std::string wanted = json_get_string(request.body, "newPassword").value_or("");
  const std::string confirm = json_get_string(request.body, "confirmPassword").value_or("");
  if (current.empty()) return staff_api_error_str(400, "Informe sua senha atual.");
  if (wanted.size() < kMinNewPasswordBytes || wanted.size() > kMaxNewPasswordBytes)
    return staff_api_error_str(400, "A nova senha precisa ter pelo menos 6 caracteres.");
  if (confirm != wanted) return staff_api_error_str(400, "A confirmação da nova senha não confere.");
  // Comes after the confirmation check, so a mismatched confirmation is reported first.
  if (wanted == current) return staff_api_error_str(400, "Escolha uma nova senha diferente da atual.");

  // 1. Who is signed in, on a read-only connection; the guesses at their
  // password are paced like the sign-in's, under the same name.
  std::shared_ptr<SignInThrottle> pacing = throttle.shared_from_this();
  // Everything is captured by value or shared_ptr because the step runs later on another lane.
  // shared_from_this requires the throttle to be owned by a shared_ptr already.
  return Step::then(Lane::Read, [state, current = std::move(current), wanted = std::move(wanted), pacing]() -> Step {
    auto owner = state.db.read([](sql::Connection& conn) { return read_password_owner(conn); });
    if (!owner) return map_error(owner.error(), kPasswordErrors);
    auto admitted = pacing->begin(lower_text(trim_text(owner->stored.username)));
    // With no attempt admitted, the answer is the throttle refusal with its retry delay, and
    // nothing is read further.
    if (!admitted.attempt) return too_many_sign_in_attempts(admitted.retry_after_seconds);
    // Made shared so both later lambdas can hold the same attempt and end it.
    std::shared_ptr<SignInThrottle::Attempt> attempt = std::move(admitted.attempt);
    attempt->account_found(true);  // the signed-in user's own

    // 2. Both hashes, on the password lane.
    return Step::then(
        Lane::Password,
        [state, current, wanted, owner = std::move(owner).value(), attempt]() -> Step {
          // A wrong current password ends the attempt as a failure before any hash is computed.
          if (!verify_password(current, owner.stored.password_hash)) {
            attempt->end(SignInThrottle::Outcome::Failure);
            return map_error(Error(kWrongCurrentText), kPasswordErrors);
          }
          std::string hash = hash_password(wanted);

          // 3. The new hash, stored by the store lane if nothing changed meanwhile.
          return Step::then(Lane::Store, [state, owner, hash = std::move(hash), attempt]() -> Step {
            HttpResponse answer =
                run_write_operation(state, kPasswordErrors, [&](sql::Connection& conn) -> Result<OpSuccess> {
                  KV_ASSIGN(std::string id, store_staff_password(conn, owner, hash));
                  return std::move(OpSuccess::ok(json{{"ok", true}}).publish("staff", "password_changed", std::move(id)));
                });
            // The attempt ends from the status actually answered, so a refusal from
            // store_staff_password also reaches the throttle.
            attempt->end_with(answer.status, 400);
            return answer;
          });
        },
        too_many_sign_in_attempts(1))
        .drop_on_close();  // nothing is changed before the check
  });
}

}  // namespace kv
