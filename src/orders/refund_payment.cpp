/*
 * Relays an owner's check or refund request for one payment to the remote service and hands back
 * its answer. The handler validates the path ids and the action locally, confirms the signed-in
 * staff role from the store, gets the remote staff cookie and sends one POST whose body carries
 * only the action. refund_answer_wants_sync then reads the relayed answer to decide whether a sync
 * cycle must follow.
 */
#include "orders/refund_payment.h"

#include <chrono>

#include "orders/remote_relay.h"
#include "orders/uuid_text.h"
#include "shell/server/api_error.h"
#include "store/json_fields.h"
#include "store/staff_lookups.h"
#include "store/unicode_text.h"
#include "sync/sync_settings.h"
#include "sync/sync_state.h"

namespace kv {

using nlohmann::json;

namespace {

// Twenty-five seconds for the remote call. With no reply the handler answers 502 and asks the
// staff to check the status before repeating the refund.
constexpr std::chrono::milliseconds kRefundTimeout{25000};

}  // namespace

// The relayed body is parsed again. A non-2xx answer, a body that is not an object, or any status
// other than the exact string "refunded" wants no sync.
bool refund_answer_wants_sync(const HttpResponse& answer) {
  auto body = relayed_success_object(answer);
  if (!body) return false;
  auto status = body->find("status");
  return status != body->end() && status->is_string() && status->get_ref<const std::string&>() == "refunded";
}

Result<bool> current_staff_is_owner(const LocalDb& db) {
  return db.read([](sql::Connection& conn) -> Result<bool> { return current_staff_role(conn) == "DONO"; });
}

HttpResponse post_order_payment_refund(const ApiState& state, const HttpRequest& request) {
  auto param = [&](const char* name) {
    auto it = request.params.find(name);
    return it == request.params.end() ? std::string() : it->second;
  };
  const std::string order_id = param("id");
  const std::string payment_id = param("payment_id");
  // Both ids go straight into the remote URL, so only UUID-shaped text is accepted; anything else
  // is refused before any store or network work.
  if (!is_uuid_text(order_id) || !is_uuid_text(payment_id)) return api_error(400, "Pagamento inválido.");

  const auto action = json_get_string(request.body, "action");
  if (action != "check" && action != "refund") return api_error(400, "Ação de estorno inválida.");

  auto owner = current_staff_is_owner(state.db);
  // A failed store read is answered 500, distinct from the 403 for staff who are not DONO.
  if (!owner) return api_error(500, owner.error().message);
  if (!*owner) return api_error(403, "Só o dono da arena pode estornar Pix.");

  if (!state.sync) return api_error(500, "Sincronização indisponível.");
  const std::string base = remote_base_url(*state.sync);
  const auto cookie = get_remote_staff_cookie(*state.sync, base);
  // Without a remote cookie nothing is sent: the staff must sign in again while online.
  if (!cookie) return api_error(401, "Entre novamente com internet para estornar pelo Mercado Pago.");

  HttpCall call;
  call.method = "POST";
  call.url = base + "/api/orders/" + order_id + "/payments/" + payment_id + "/refund";
  call.headers = {{"Cookie", *cookie}, {"Content-Type", "application/json"}};
  call.body = json{{"action", *action}}.dump();
  call.timeout = kRefundTimeout;
  auto reply = state.sync->http.send(call);
  if (!reply) return api_error(502, "Sem resposta do servidor. Consulte o status antes de repetir a devolução.");

  // A reply that is not JSON is answered 502 even when its status was 2xx; a JSON reply keeps its
  // remote status.
  auto body = read_remote_json(reply->body);
  if (!body) return api_error(502, "Resposta inválida ao consultar o estorno.");
  // A refunded payment is pulled in before the answer (refund_answer_wants_sync).
  return relay_remote_answer(reply->status, *body);
}

}  // namespace kv
