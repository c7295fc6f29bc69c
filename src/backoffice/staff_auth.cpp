#include "backoffice/staff_auth.h"

#include "backoffice/remote_staff_login.h"
#include "backoffice/staff_gate.h"
#include "shell/server/operation.h"
#include "store/active_arena.h"
#include "store/json_fields.h"
#include "store/password.h"
#include "store/row_readers.h"
#include "store/staff_session.h"
#include "store/unicode_text.h"
#include "store/value_readers.h"
#include "sync/sync_settings.h"

namespace kv {

using nlohmann::json;

namespace {

constexpr const char* kWrongCredentialsText = "401:Usuário ou senha incorretos.";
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

SignInThrottle::Outcome sign_in_outcome(const HttpResponse* answer) {
  if (!answer) return SignInThrottle::Outcome::Neutral;
  if (answer->status == 200) return SignInThrottle::Outcome::Success;
  if (answer->status == 401) return SignInThrottle::Outcome::Failure;
  return SignInThrottle::Outcome::Neutral;
}

}  // namespace

std::string sign_in_username(const json& body) {
  return lower_text(trim_text(json_get_string(body, "username").value_or("")));
}

Admission sign_in_admission(std::shared_ptr<SignInThrottle> throttle) {
  return [throttle](const HttpRequest& request, AdmissionGranted granted) {
    std::string name = sign_in_username(request.body);
    if (name.empty() || json_get_string(request.body, "password").value_or("").empty()) {
      (void)granted(AdmissionTicket{});
      return;
    }
    std::weak_ptr<SignInThrottle> weak = throttle;
    throttle->request_turn(name, [weak, name, granted = std::move(granted)](SignInThrottle::Clock::time_point at) {
      AdmissionTicket ticket;
      ticket.not_before = at;
      if (auto owner = weak.lock())
        ticket.done = [owner, name](const HttpResponse* answer) { owner->end_turn(name, sign_in_outcome(answer)); };
      return granted(std::move(ticket));
    });
  };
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

Result<json> check_staff_login(sql::Connection& conn, const std::string& username, const std::string& password) {
  KV_ASSIGN(std::string arena_id, resolve_active_arena_id(conn));
  auto candidate = query_login_candidate(conn, {arena_id, username});
  if (!candidate) {
    if (!candidate.error().no_rows()) return std::move(candidate).error();
    (void)verify_password(password, kAbsentUserHash);
    return Error(kWrongCredentialsText);
  }
  if (!verify_password(password, candidate->password_hash)) return Error(kWrongCredentialsText);
  if (candidate->active == 0) return Error("403:Este acesso está desativado. Fale com o dono da arena.");
  KV_TRY(set_current_staff_id(conn, candidate->id));
  KV_ASSIGN(auto profile, load_staff_profile(conn, candidate->id));
  if (!profile) return Error("401:Sessão expirada. Entre novamente.");
  return json{{"user", std::move(*profile)}};
}

HttpResponse get_staff_auth(const ApiState& state, const HttpRequest&) {
  return run_read_operation(state, kPlainErrors, [](sql::Connection& conn) -> Result<HttpResponse> {
    KV_ASSIGN(json auth, load_staff_auth_state(conn));
    return HttpResponse::json(200, auth);
  });
}

HttpResponse post_staff_auth(const ApiState& state, const HttpRequest& request) {
  const std::string username = sign_in_username(request.body);
  const std::string password = json_get_string(request.body, "password").value_or("");
  if (username.empty() || password.empty()) return staff_api_error_str(400, "Informe seu usuário e senha.");

  bool signed_in = false;
  std::uint64_t generation = 0;
  HttpResponse answer = run_write_operation(state, kSignInErrors, [&](sql::Connection& conn) -> Result<OpSuccess> {
    KV_ASSIGN(json reply, check_staff_login(conn, username, password));
    // A new local session: the previous user's remote identity ends here (and
    // only here: a failed attempt leaves the session as it was). Taken under
    // the store lock, so the session written last owns the newest generation.
    if (state.sync) generation = advance_staff_session(*state.sync);
    signed_in = true;
    return std::move(OpSuccess::ok(reply).without_sync_wake());
  });
  if (signed_in && answer.status == 200) start_remote_staff_login(state.sync, generation, username, password);
  return answer;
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
