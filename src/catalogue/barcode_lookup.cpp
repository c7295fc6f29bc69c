#include "catalogue/barcode_lookup.h"
#include "catalogue/record_members.h"

#include <chrono>

#include "shell/server/api_error.h"
#include "store/active_arena.h"
#include "store/dates.h"
#include "store/gone_flag.h"
#include "store/list_loaders.h"
#include "store/record_fields.h"
#include "store/text_filters.h"
#include "store/value_readers.h"
#include "sync/sync_settings.h"
#include "sync/sync_state.h"

namespace kv {

using nlohmann::json;

namespace {

constexpr std::chrono::milliseconds kRemoteLookupLimit{6000};
constexpr const char* kInvalidCodeText = "Código de barras inválido.";
constexpr const char* kNotFoundText =
    "Produto não encontrado no cache offline. Conecte-se à internet ou preencha os dados manualmente.";

// The remote service's non-null `cosmos` for the code; anything else is no answer.
std::optional<json> ask_remote(const SyncState& sync, const std::string& digits, const GoneFlag& client_gone) {
  HttpCall call;
  call.method = "GET";
  call.url = remote_base_url(sync) + "/api/cosmos/" + digits;
  call.timeout = kRemoteLookupLimit;
  call.on_progress = stop_when_gone(client_gone);
  auto reply = sync.http.send(call);
  if (!reply || !reply->success()) return std::nullopt;
  auto body = parse_json_text(reply->body);
  if (!body || !body->is_object()) return std::nullopt;
  auto cosmos = body->find("cosmos");
  // A null answer says nothing about the code: caching it would hide the
  // local product for good.
  if (cosmos == body->end() || cosmos->is_null()) return std::nullopt;
  return *cosmos;
}

HttpResponse answer(const json& cosmos, const std::optional<json>& product) {
  return HttpResponse::json(200, json{{"cosmos", cosmos}, {"existingProduct", product ? *product : json(nullptr)}});
}

}  // namespace

Result<LocalGtinFacts> find_gtin_locally(sql::Connection& conn, const std::string& digits) {
  KV_ASSIGN(std::string arena_id, resolve_active_arena_id(conn));
  KV_ASSIGN(KeyedList categories, list_categories(conn, arena_id));
  LocalGtinFacts facts;
  auto product = query_product_by_barcode(conn, arena_id, digits, categories.by_id);
  if (product) {
    facts.product = std::move(product).value();
  } else if (!product.error().no_rows()) {
    return std::move(product).error();
  }
  auto cached = query_cosmos_cache_payload(conn, {digits});
  if (cached) {
    facts.cached = std::move(cached).value();
  } else if (!cached.error().no_rows()) {
    return std::move(cached).error();
  }
  return facts;
}

Status store_cosmos_cache(sql::Connection& conn, const std::string& digits, const json& cosmos) {
  KV_TRY(conn.execute("INSERT OR REPLACE INTO cosmos_cache(gtin, payload_json, created_at) VALUES (?1, ?2, ?3)",
                      {digits, cosmos.dump(-1, ' ', false, json::error_handler_t::replace), now_rfc3339()}));
  return {};
}

namespace {

// The answer without the remote service: the arena's product that carries
// the code, else 502.
HttpResponse local_answer(const std::string& digits, const std::optional<json>& product) {
  if (!product) return api_error(502, kNotFoundText);
  return answer(json{{"gtin", digits},
                     {"description", member_or_null(*product, "name")},
                     {"brand", member_or_null(*product, "brand")},
                     {"ncm", member_or_null(*product, "ncm")}},
                product);
}

}  // namespace

Step get_cosmos_gtin(const ApiState& state, const HttpRequest& request) {
  const std::string digits = keep_digits(request.params.at("gtin"));
  if (digits.empty()) return api_error(400, kInvalidCodeText);

  // 1. The cache and the arena's product, on a read-only connection.
  Result<LocalGtinFacts> local = Error("");
  try {
    local = state.db.read([&](sql::Connection& conn) { return find_gtin_locally(conn, digits); });
  } catch (const std::exception& e) {
    return api_error(500, e.what());
  }
  if (!local) return api_error(500, local.error().message);

  if (local->cached) {
    if (auto cosmos = parse_json_text(*local->cached); cosmos && !cosmos->is_null())
      return answer(*cosmos, local->product);
  }
  if (!state.sync || is_offline_mode(sync_mode(*state.sync))) return local_answer(digits, local->product);

  // 2. The remote lookup (with no thread free for it, or once its asker has
  // ended its side of the connection, the local answer).
  std::optional<json> product = std::move(local->product);
  HttpResponse fallback = local_answer(digits, product);
  return Step::then(
      Lane::Remote,
      [state, digits, product, fallback]() -> Step {
        auto cosmos = ask_remote(*state.sync, digits, state.client_gone);
        if (!cosmos) return fallback;
        // 3. The useful answer is kept by the store lane; it stands even
        // when it cannot be kept.
        HttpResponse found = answer(*cosmos, product);
        return Step::then(
            Lane::Store,
            [state, digits, cosmos = std::move(*cosmos), found]() -> Step {
              try {
                (void)state.db.with([&](sql::Connection& conn) { return store_cosmos_cache(conn, digits, cosmos); });
              } catch (...) {
              }
              return found;
            },
            found);
      },
      fallback)
      .only_if_free()
      .drop_on_close(fallback);
}

}  // namespace kv
