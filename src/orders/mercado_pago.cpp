/*
 * Serves the Mercado Pago Pix routes by relaying to the remote service. The status route reads
 * only the active arena. Charge creation loads a ChargeContext in one read and checks the
 * register, booking and connection flags. It then posts an ORDER_PDV charge with the staff cookie,
 * and posts an ORDER_QR charge with the table token when that cookie is absent, the call fails or
 * it is refused with 401 or 403. The state and cancel routes forward one call each, and the
 * *_wants_sync checks read their relayed answers.
 */
#include "orders/mercado_pago.h"

#include "orders/received_court_lines.h"
#include "orders/remote_relay.h"
#include "shell/server/api_error.h"
#include "store/booking_charges.h"
#include "store/json_fields.h"
#include "store/list_loaders.h"
#include "store/staff_lookups.h"
#include "store/value_readers.h"
#include "sync/sync_settings.h"
#include "sync/sync_state.h"

namespace kv {

using nlohmann::json;

namespace {

constexpr const char* kSyncUnavailable = "Sincronização indisponível.";

// A missing id gives an empty text: the state route sends it as an empty segment and the cancel
// route refuses it.
std::string path_id(const HttpRequest& request) {
  auto it = request.params.find("id");
  return it == request.params.end() ? std::string() : it->second;
}

// Only a JSON true counts; a missing member, a string or a number is false.
bool flag_member(const json& record, const char* name) {
  auto it = record.find(name);
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

// Non-string values, numbers included, become null.
json text_or_null(const json& record, const char* name) {
  auto it = record.find(name);
  return it != record.end() && it->is_string() ? *it : json(nullptr);
}

// A charge id the remote path may carry: 1 to 64 ASCII letters, digits or "-".
bool is_charge_id(const std::string& id) {
  // The cancel route builds its URL from this id without encoding, so only these characters reach
  // it.
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The remote JSON body, or {"error": text} when it is not JSON.
json remote_body_or_error(const std::string& body, const char* error_text) {
  // A body that is not JSON is replaced, but callers still relay the remote status with it.
  auto parsed = read_remote_json(body);
  return parsed ? std::move(*parsed) : json{{"error", error_text}};
}

Result<HttpReply> post_charge(const SyncState& sync, const std::string& url, const json& request,
                              const std::optional<std::string>& cookie) {
  // The table charge passes no cookie, so it goes without this header.
  HttpHeaders headers;
  if (cookie) headers.emplace_back("Cookie", *cookie);
  return sync.http.post_json(url, request.dump(), std::move(headers));
}

}  // namespace

Result<json> mercadopago_status(sql::Connection& conn) {
  KV_ASSIGN(json arena, load_active_arena(conn));
  // oauthReady is fixed to false; the other members come from the arena record, with non-string
  // texts as null.
  return json{{"oauthReady", false},
              {"connected", flag_member(arena, "mpConnected")},
              {"mpNickname", text_or_null(arena, "mpNickname")},
              {"mpEmail", text_or_null(arena, "mpEmail")}};
}

Result<ChargeContext> load_charge_context(sql::Connection& conn, const std::string& order_id) {
  KV_ASSIGN(json arena, load_active_arena(conn));
  auto id = arena.find("id");
  // An arena without a string id has its register checked with an empty id.
  const std::string arena_id = id != arena.end() && id->is_string() ? id->get<std::string>() : std::string();
  ChargeContext ctx;
  KV_ASSIGN(ctx.register_open, has_open_cash_register(conn, arena_id));
  const json slug = text_or_null(arena, "slug");
  ctx.slug = slug.is_string() ? slug.get<std::string>() : std::string();
  ctx.mp_connected = flag_member(arena, "mpConnected");
  KV_ASSIGN(ctx.charges_paid_booking, charges_booking_paid_elsewhere(conn, order_id));
  // No row leaves table_token empty rather than failing the load; any other error fails it.
  auto token = query_order_table_token(conn, {order_id});
  if (token) {
    ctx.table_token = std::move(token).value();
  } else if (!token.error().no_rows()) {
    return std::move(token).error();
  }
  return ctx;
}

HttpResponse get_mercadopago_status(const ApiState& state, const HttpRequest&) {
  return run_read_operation(state, kPlainErrors, [](sql::Connection& conn) -> Result<HttpResponse> {
    KV_ASSIGN(json reply, mercadopago_status(conn));
    return HttpResponse::json(200, reply);
  });
}

HttpResponse post_mercadopago_charges(const ApiState& state, const HttpRequest& request) {
  // The sync checks come before the body is read, so an offline point of sale is refused whatever
  // it sent.
  if (!state.sync) return api_error(500, kSyncUnavailable);
  if (is_offline_mode(sync_mode(*state.sync)))
    return api_error(400, "Ative o modo conectado para gerar Pix automático pelo Mercado Pago.");
  // Every charge starts from a store that has pushed and pulled: the frame
  // has run a sync cycle just before (charge_creation_syncs_first).

  const json& body = request.body;
  const std::string order_id = json_get_string(body, "orderId").value_or("");
  const int64_t amount = json_get_i64(body, "amountCents").value_or(0);
  // A missing amountCents becomes 0 and is refused; 99 is refused, 100 passes.
  if (order_id.empty() || amount < 100) return api_error(400, "Dados inválidos para cobrança Mercado Pago.");
  const std::string method = json_get_string(body, "method").value_or("PIX");
  const std::string payer_name = json_get_string(body, "payerName").value_or("");

  // The context is read and released before any remote call, so no store access spans the HTTP
  // posts.
  auto ctx = state.db.read(
      [&](sql::Connection& conn) -> Result<ChargeContext> { return load_charge_context(conn, order_id); });
  if (!ctx) return api_error(500, ctx.error().message);
  if (!ctx->register_open)
    return api_error(409, "O caixa está fechado. Abra o caixa antes de gerar cobranças no PDV.");
  if (ctx->charges_paid_booking) return api_error(409, kChargedBookingPaidText);
  if (!ctx->mp_connected) return api_error(400, "Conecte o Mercado Pago em Configurações para gerar Pix automático.");

  const std::string base = remote_base_url(*state.sync);
  const std::string url = base + "/api/mercadopago/charges";
  auto answer = [](const HttpReply& reply) {
    return relay_remote_answer(reply.status, remote_body_or_error(reply.body, "Resposta inválida do Mercado Pago."));
  };

  // The staff charge is tried first whenever a remote staff cookie exists.
  if (const auto cookie = get_remote_staff_cookie(*state.sync, base)) {
    json staff_charge{{"kind", "ORDER_PDV"},
                      {"orderId", order_id},
                      {"amountCents", amount},
                      {"method", method},
                      {"payerName", payer_name}};
    // Any reply but 401 or 403, remote errors included, is relayed; a failed call or those two
    // statuses fall through to the table charge.
    auto reply = post_charge(*state.sync, url, staff_charge, cookie);
    // A refused session falls back to the table's own charge.
    if (reply && reply->status != 401 && reply->status != 403) return answer(*reply);
  }

  // With no table token there is no charge left to try, so a new sign-in is asked for with 401.
  if (!ctx->table_token)
    return api_error(401, "Saia e entre novamente no aplicativo para ativar o Pix Mercado Pago em vendas avulsas.");
  json table_charge{{"kind", "ORDER_QR"},       {"slug", ctx->slug},        {"tableToken", *ctx->table_token},
                    {"amountCents", amount},    {"method", method},         {"payerName", payer_name}};
  auto reply = post_charge(*state.sync, url, table_charge, std::nullopt);
  // Only the table charge's failed call becomes 502, since a failed staff attempt has already
  // fallen through.
  if (!reply)
    return api_error(502, "Não foi possível conectar ao servidor do Mercado Pago. Confira a internet.");
  return answer(*reply);
}

HttpResponse get_mercadopago_charge(const ApiState& state, const HttpRequest& request) {
  if (!state.sync) return api_error(500, kSyncUnavailable);
  HttpCall call;
  // The id is percent-encoded and sent without a cookie, unlike the cancel route.
  call.url = remote_base_url(*state.sync) + "/api/mercadopago/charges/" + encode_path_segment(path_id(request));
  // Its answer may find the charge paid, which the pull after it brings in:
  // it runs to its own time limit whether or not its asker is still there.
  auto reply = state.sync->http.send(call);
  // A failed call is 502; a remote error status is relayed as it came.
  if (!reply) return api_error(502, "Sem conexão com o servidor para consultar o Pix.");
  json body = remote_body_or_error(reply->body, "Falha ao consultar cobrança.");
  // A paid charge is pulled in before the answer (charge_state_wants_sync).
  return relay_remote_answer(reply->status, body);
}

HttpResponse delete_mercadopago_charge(const ApiState& state, const HttpRequest& request) {
  const std::string id = path_id(request);
  // Refused with 400 before the sync check.
  if (!is_charge_id(id)) return api_error(400, "Cobrança inválida.");
  if (!state.sync) return api_error(500, kSyncUnavailable);
  const std::string base = remote_base_url(*state.sync);
  const auto cookie = get_remote_staff_cookie(*state.sync, base);
  // Cancelling needs the staff session; there is no table-token fallback.
  if (!cookie)
    return api_error(401, "Saia e entre novamente no aplicativo para cancelar o Pix pelo Mercado Pago.");

  HttpCall call;
  call.method = "DELETE";
  call.url = base + "/api/mercadopago/charges/" + id;
  call.headers = {{"Cookie", *cookie}};
  auto reply = state.sync->http.send(call);
  if (!reply) return api_error(502, "Sem conexão com o servidor para cancelar o Pix.");
  json body = remote_body_or_error(reply->body, "Resposta inválida do servidor ao cancelar o Pix.");
  // The cancel is pulled in before the answer (charge_cancel_wants_sync).
  return relay_remote_answer(reply->status, body);
}

bool charge_creation_syncs_first(const ApiState& state) {
  // Same test as the offline refusal in post_mercadopago_charges, so a cycle runs for each
  // creation not refused as offline.
  return state.sync && !is_offline_mode(sync_mode(*state.sync));
}

bool charge_state_wants_sync(const HttpResponse& answer) {
  auto body = relayed_success_object(answer);
  if (!body) return false;
  auto charge = body->find("charge");
  // Only a charge object whose paid is a JSON true asks for a pull; a string "true" does not.
  return charge != body->end() && charge->is_object() && flag_member(*charge, "paid");
}

// The body is not inspected; a relayed success alone asks for the pull.
bool charge_cancel_wants_sync(const HttpResponse& answer) { return relayed_success(answer); }

}  // namespace kv
