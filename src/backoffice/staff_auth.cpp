#include "backoffice/staff_auth.h"

#include <algorithm>

#include "backoffice/remote_staff_login.h"
#include "backoffice/staff_gate.h"
#include "shell/server/operation.h"
#include "store/active_arena.h"
#include "store/json_fields.h"
#include "store/password.h"
#include "store/row_readers.h"
#include "store/staff_session.h"
#include "store/text_limits.h"
#include "store/unicode_text.h"
#include "store/value_readers.h"
#include "sync/sync_settings.h"

namespace kv {

using nlohmann::json;

namespace {

constexpr const char* kWrongCredentialsText = "401:Usuário ou senha incorretos.";
constexpr const char* kInactiveText = "403:Este acesso está desativado. Fale com o dono da arena.";
// Checked in place of a stored hash when the username is unknown, so that
// both refusals cost one password check and cannot be told apart by time.
// No password is known to match it, and the check's result is not used.
constexpr const char* kAbsentUserHash =
    "93d1bab73dc9ffcb083d1f1f7a6e2aaf:4ccd324974e9c2264042164594a4c6b0b82750128d22ec5554405a90beda7c94";

constexpr ErrorPrefix kSignInPrefixes[] = {kStaff401Prefix, kStaff403Prefix};
constexpr ErrorMapping kSignInErrors{kSignInPrefixes, 500};

json member_or_null(const json& record, const char* name) {
  auto it = record.find(name);
  return it == record.end() ? json(nullptr) : *it;
}

// The store's view of a sign-in's user, read before the password check and
// again in the session's write.
struct SignInAccount {
  std::string arena_id;
  std::optional<LoginCandidate> candidate;  // none: no such username in the arena
};

Result<SignInAccount> read_sign_in_account(sql::Connection& conn, const std::string& username) {
  KV_ASSIGN(std::string arena_id, resolve_active_arena_id(conn));
  auto candidate = query_login_candidate(conn, {arena_id, username});
  if (candidate) return SignInAccount{std::move(arena_id), std::move(candidate).value()};
  if (!candidate.error().no_rows()) return std::move(candidate).error();
  return SignInAccount{std::move(arena_id), std::nullopt};
}

// A username longer than a stored name may be, as sent: refused before
// anything else, so that nothing is checked or kept for it.
std::optional<HttpResponse> sign_in_username_refusal(const json& body) {
  const std::string given = json_get_string(body, "username").value_or("");
  if (!text_fits(given, TextKind::Label)) return staff_api_error_str(400, kLabelTooLongMessage);
  return std::nullopt;
}

}  // namespace

std::string sign_in_username(const json& body) {
  return lower_text(trim_text(json_get_string(body, "username").value_or("")));
}

HttpResponse too_many_sign_in_attempts(int seconds) {
  const std::string n = std::to_string(std::max(1, seconds));
  HttpResponse answer = staff_api_error_str(429, "Muitas tentativas de entrada. Tente novamente em " + n + " s.");
  answer.headers.emplace_back("Retry-After", n);
  return answer;
}

Result<json> load_staff_auth_state(sql::Connection& conn) {
  KV_ASSIGN(json arena, query_first_arena_record(conn));
  json user = nullptr;
  if (auto staff_id = get_current_staff_id(conn)) {
    KV_ASSIGN(auto profile, load_staff_profile(conn, *staff_id));
    if (profile) user = std::move(*profile);
  }
  const std::string arena_id = json_get_string(arena, "id").value_or("");
  json first_number = nullptr, first_token = nullptr;
  auto table = query_first_table_number_token(conn, {arena_id});
  if (table) {
    first_number = table->number;
    if (table->qr_token) first_token = *table->qr_token;
  } else if (!table.error().no_rows()) {
    return std::move(table).error();
  }
  return json{{"user", std::move(user)},
              {"arena",
               {{"id", member_or_null(arena, "id")},
                {"name", member_or_null(arena, "name")},
                {"slug", member_or_null(arena, "slug")}}},
              {"firstTableNumber", std::move(first_number)},
              {"firstTableToken", std::move(first_token)}};
}

bool password_matches(const std::string& password, const std::optional<std::string>& stored_hash) {
  // An unknown user costs the same check as a known one.
  const bool matches = verify_password(password, stored_hash ? *stored_hash : kAbsentUserHash);
  return matches && stored_hash.has_value();
}

Result<json> start_staff_session(sql::Connection& conn, const std::string& username,
                                 const std::string& checked_id, const std::string& checked_hash) {
  KV_ASSIGN(SignInAccount account, read_sign_in_account(conn, username));
  // The account changed since its password was checked (a new password, a
  // deactivation, another user under the name): the attempt fails.
  if (!account.candidate || account.candidate->id != checked_id || account.candidate->password_hash != checked_hash)
    return Error(kWrongCredentialsText);
  if (account.candidate->active == 0) return Error(kInactiveText);
  KV_TRY(set_current_staff_id(conn, checked_id));
  KV_ASSIGN(auto profile, load_staff_profile(conn, checked_id));
  if (!profile) return Error("401:Sessão expirada. Entre novamente.");
  return json{{"user", std::move(*profile)}};
}

HttpResponse get_staff_auth(const ApiState& state, const HttpRequest&) {
  return run_read_operation(state, kPlainErrors, [](sql::Connection& conn) -> Result<HttpResponse> {
    KV_ASSIGN(json auth, load_staff_auth_state(conn));
    return HttpResponse::json(200, auth);
  });
}

Lane sign_in_check_lane(bool has_account) { return has_account ? Lane::Password : Lane::UnknownUser; }

Step post_staff_auth(const ApiState& state, const HttpRequest& request, SignInThrottle& throttle) {
  if (auto refusal = sign_in_username_refusal(request.body)) return std::move(*refusal);
  std::string username = sign_in_username(request.body);
  std::string password = json_get_string(request.body, "password").value_or("");
  if (username.empty() || password.empty()) return staff_api_error_str(400, "Informe seu usuário e senha.");
  auto admitted = throttle.begin(username);
  if (!admitted.attempt) return too_many_sign_in_attempts(admitted.retry_after_seconds);
  std::shared_ptr<SignInThrottle::Attempt> attempt = std::move(admitted.attempt);

  // 1. The account, on a read-only connection.
  return Step::then(Lane::Read, [state, username = std::move(username), password = std::move(password),
                                 attempt]() -> Step {
    auto account = state.db.read([&](sql::Connection& conn) {
      return read_sign_in_account(conn, username);
    });
    if (!account) return staff_api_error(500, account.error().message);
    std::optional<std::string> id, hash;
    if (account->candidate) {
      id = account->candidate->id;
      hash = account->candidate->password_hash;
    }
    attempt->account_found(account->candidate.has_value());
    // 2. The password check, away from the store and its lanes; a name
    // with an account is checked apart from names without one.
    return Step::then(
        sign_in_check_lane(account->candidate.has_value()),
        [state, username, password, attempt, id, hash]() -> Step {
          if (!password_matches(password, hash)) {
            attempt->end(SignInThrottle::Outcome::Failure);
            return map_error(Error(kWrongCredentialsText), kSignInErrors);
          }
          // 3. The session, written by the store lane.
          return Step::then(Lane::Store, [state, username, password, attempt, id = *id, hash = *hash]() -> Step {
            bool signed_in = false;
            std::uint64_t generation = 0;
            HttpResponse answer =
                run_write_operation(state, kSignInErrors, [&](sql::Connection& conn) -> Result<OpSuccess> {
                  KV_ASSIGN(json reply, start_staff_session(conn, username, id, hash));
                  // A new local session: the previous user's remote identity
                  // ends here (and only here: a failed attempt leaves the
                  // session as it was). Taken under the store lock, so the
                  // session written last owns the newest generation.
                  if (state.sync) generation = advance_staff_session(*state.sync);
                  signed_in = true;
                  return std::move(OpSuccess::ok(reply).without_sync_wake());
                });
            attempt->end_with(answer.status, 401);
            Step reply = std::move(answer);
            if (signed_in && reply.answer->status == 200 && state.sync)
              reply.with_background(remote_staff_login_work(state.sync, generation, username, password));
            return reply;
          });
        },
        too_many_sign_in_attempts(1))
        .drop_on_close();  // nothing is changed before the check
  });
}

HttpResponse delete_staff_auth(const ApiState& state, const HttpRequest&) {
  bool generation_ended = false;
  auto end_generation = [&] {
    if (state.sync) advance_staff_session(*state.sync);
    generation_ended = true;
  };
  if (state.db.valid()) {
    try {
      (void)state.db.with([&](sql::Connection& conn) {
        auto cleared = set_current_staff_id(conn, std::nullopt);
        end_generation();  // under the store lock, like the sign-in's
        return cleared;
      });
    } catch (...) {
      // Sign-out answers success whatever the store says.
    }
  }
  if (!generation_ended) end_generation();
  return HttpResponse::json(200, json{{"ok", true}});
}

}  // namespace kv
