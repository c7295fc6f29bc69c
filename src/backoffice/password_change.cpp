#include "backoffice/password_change.h"

#include <nlohmann/json.hpp>

#include "backoffice/staff_gate.h"
#include "shell/server/operation.h"
#include "store/dates.h"
#include "store/json_fields.h"
#include "store/outbox.h"
#include "store/password.h"
#include "store/row_readers.h"

namespace kv {

using nlohmann::json;

namespace {

constexpr std::size_t kMinPasswordBytes = 6;
constexpr std::size_t kMaxPasswordBytes = 100;

constexpr ErrorPrefix kPasswordPrefixes[] = {kStaff400Prefix, kStaff401Prefix, kStaff403Prefix, kStaff404Prefix};
constexpr ErrorMapping kPasswordErrors{kPasswordPrefixes, 500};

}  // namespace

Result<std::string> change_staff_password(sql::Connection& conn, const std::string& current_password,
                                          const std::string& new_password) {
  KV_ASSIGN(json profile, require_staff_session(conn));
  const std::string id = profile_id(profile);
  KV_ASSIGN(StaffCredentials user, query_staff_credentials(conn, {id}));
  if (!verify_password(current_password, user.password_hash)) return Error("400:A senha atual está incorreta.");
  const std::string hash = hash_password(new_password);
  const std::string now = now_rfc3339();
  KV_TRY(conn.execute("UPDATE staff_users SET password_hash = ?1, updated_at = ?2 WHERE id = ?3", {hash, now, id}));
  KV_TRY(enqueue_outbox_op(conn, "staffUser", id, "upsert",
                           json{{"id", id},
                                {"arenaId", user.arena_id},
                                {"name", user.name},
                                {"username", user.username},
                                {"passwordHash", hash},
                                {"role", user.role},
                                {"phone", user.phone},
                                {"document", user.document},
                                {"notes", user.notes},
                                {"active", true},
                                {"updatedAt", now}}));
  return id;
}

HttpResponse post_staff_password_change(const ApiState& state, const HttpRequest& request) {
  const std::string current = json_get_string(request.body, "currentPassword").value_or("");
  const std::string wanted = json_get_string(request.body, "newPassword").value_or("");
  const std::string confirm = json_get_string(request.body, "confirmPassword").value_or("");
  if (current.empty()) return staff_api_error_str(400, "Informe sua senha atual.");
  if (wanted.size() < kMinPasswordBytes || wanted.size() > kMaxPasswordBytes)
    return staff_api_error_str(400, "A nova senha precisa ter pelo menos 6 caracteres.");
  if (confirm != wanted) return staff_api_error_str(400, "A confirmação da nova senha não confere.");
  if (wanted == current) return staff_api_error_str(400, "Escolha uma nova senha diferente da atual.");
  return run_write_operation(state, kPasswordErrors, [&](sql::Connection& conn) -> Result<OpSuccess> {
    KV_ASSIGN(std::string id, change_staff_password(conn, current, wanted));
    return std::move(OpSuccess::ok(json{{"ok", true}}).publish("staff", "password_changed", std::move(id)));
  });
}

}  // namespace kv
