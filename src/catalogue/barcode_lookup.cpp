#include "catalogue/barcode_lookup.h"
#include "catalogue/record_members.h"

#include <chrono>

#include "shell/server/api_error.h"
#include "store/active_arena.h"
#include "store/dates.h"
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
std::optional<json> ask_remote(const SyncState& sync, const std::string& digits) {
  HttpCall call;
  call.method = "GET";
  call.url = remote_base_url(sync) + "/api/cosmos/" + digits;
  call.timeout = kRemoteLookupLimit;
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

HttpResponse get_cosmos_gtin(const ApiState& state, const HttpRequest& request) {
  const std::string digits = keep_digits(request.params.at("gtin"));
  if (digits.empty()) return api_error(400, kInvalidCodeText);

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

  if (state.sync && !is_offline_mode(sync_mode(*state.sync))) {
    if (auto cosmos = ask_remote(*state.sync, digits)) {
      try {
        (void)state.db.with([&](sql::Connection& conn) { return store_cosmos_cache(conn, digits, *cosmos); });
      } catch (...) {
        // The answer stands even when it cannot be kept.
      }
      return answer(*cosmos, local->product);
    }
  }

  if (local->product) {
    const json& product = *local->product;
    return answer(json{{"gtin", digits},
                       {"description", member_or_null(product, "name")},
                       {"brand", member_or_null(product, "brand")},
                       {"ncm", member_or_null(product, "ncm")}},
                  local->product);
  }
  return api_error(502, kNotFoundText);
}

}  // namespace kv
