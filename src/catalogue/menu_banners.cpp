/*
 * Serves the menu administration screen and the banner endpoints. Handlers run a core function
 * inside a read or write operation, and every write publishes a "settings" event with the banner
 * id. Each core write changes menu_banners and then queues a menuBanner outbox operation carrying
 * the JSON it returns. A banner is deleted outright rather than deactivated, and both banner
 * listings share one order: sort_order ascending, then created_at descending.
 */
#include "catalogue/menu_banners.h"

#include <optional>

#include "catalogue/products.h"
#include "catalogue/request_text.h"
#include "catalogue/record_members.h"
#include "shell/server/operation.h"
#include "store/active_arena.h"
#include "store/dates.h"
#include "store/ids.h"
#include "store/list_loaders.h"
#include "store/outbox.h"
#include "store/row_readers.h"
#include "store/text_limits.h"
#include "store/value_readers.h"
#include "store/venue_records.h"

namespace kv {

using nlohmann::json;

namespace {

constexpr const char* kBannerTitleText = "Informe o título do banner.";
constexpr const char* kBannerNotFoundText = "Banner não encontrado.";
// A banner change answers 404 for every failure but a text too long.
constexpr ErrorPrefix kBannerChangePrefixes[] = {kBadPrefix};
// Every failure without kBadPrefix falls back to 404, the plain "Banner não encontrado." and
// database errors alike; only a text over its bound keeps its prefixed status.
constexpr ErrorMapping kBannerChangeErrors{kBannerChangePrefixes, 404};

}  // namespace

// Reads the active arena record once and takes from it the id, the slug and the approval member.
// Categories are loaded before products because list_arena_products takes them by id.
Result<json> load_menu_admin(sql::Connection& conn) {
  KV_ASSIGN(json arena, load_active_arena(conn));
  const std::string arena_id = text_member_or(arena, "id");
  KV_ASSIGN(KeyedList categories, list_categories(conn, arena_id));
  KV_ASSIGN(std::vector<json> products, list_arena_products(conn, arena_id, categories.by_id));
  auto st = conn.prepare(
      "SELECT id, title, subtitle, image_url, active FROM menu_banners WHERE arena_id = ?1 "
      "ORDER BY sort_order ASC, created_at DESC");
  if (!st) return st.error();
  // Rows are mapped to the public banner form here, while list_menu_banners uses the full form
  // with arena id, sort order and creation time.
  KV_ASSIGN(std::vector<json> banners, map_rows_leniently(*st, {arena_id}, &menu_banner_public_row_to_json));
  // No active table, a table without a token and a failing read all give null.
  auto token = query_first_table_token(conn, {arena_id});
  // A member missing from the arena record is sent as null rather than left out.
  return json{{"slug", member_or_null(arena, "slug")},
              {"requireWaiterApproval", member_or_null(arena, "requireWaiterApproval")},
              {"firstTableToken", token ? json(*token) : json(nullptr)},
              {"banners", banners},
              {"products", products}};
}

Result<json> list_menu_banners(sql::Connection& conn) {
  KV_ASSIGN(std::string arena_id, resolve_active_arena_id(conn));
  auto st = conn.prepare(
      "SELECT id, arena_id, title, subtitle, image_url, active, sort_order, created_at FROM menu_banners "
      "WHERE arena_id = ?1 ORDER BY sort_order ASC, created_at DESC");
  if (!st) return st.error();
  KV_ASSIGN(std::vector<json> banners, map_rows_leniently(*st, {arena_id}, &menu_banner_row_to_json));
  return json{{"banners", banners}};
}

// The caller has already checked the title and the bounds. Every new banner is stored with
// sort_order 0, so among banners of order 0 it comes first by the newest-first tie-break, after
// any banner with a lower order.
Result<json> create_menu_banner(sql::Connection& conn, const std::string& title, const std::string& subtitle,
                                const std::optional<std::string>& image_url, bool active) {
  KV_ASSIGN(std::string arena_id, resolve_active_arena_id(conn));
  const std::string id = new_uuid();
  const std::string created_at = now_rfc3339();
  KV_TRY(conn.execute(
      "INSERT INTO menu_banners(id, arena_id, title, subtitle, image_url, active, sort_order, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, ?7)",
      {id, arena_id, title, subtitle, image_url, active, created_at}));
  json banner = {{"id", id},         {"arenaId", arena_id},         {"title", title},
                 {"subtitle", subtitle}, {"imageUrl", text_or_null(image_url)}, {"active", active},
                 {"sortOrder", 0},   {"createdAt", created_at}};
  KV_TRY(enqueue_outbox_op(conn, "menuBanner", id, "upsert", banner));
  return json{{"banner", banner}};
}

Result<json> update_menu_banner(sql::Connection& conn, const std::string& banner_id, const json& body) {
  auto stored = query_menu_banner_fields(conn, {banner_id});
  // A missing row gives the plain not-found text, which kBannerChangeErrors turns into 404; other
  // read errors pass through unchanged.
  if (!stored) {
    if (stored.error().no_rows()) return Error(kBannerNotFoundText);
    return std::move(stored).error();
  }
  MenuBannerFields banner = std::move(stored).value();
  auto title = json_trimmed_string(body, "title");
  auto subtitle = json_trimmed_string(body, "subtitle");
  auto image_url = json_get_string(body, "imageUrl");
  // The bounds are checked on the body's values before any of them is applied to the merged
  // banner.
  KV_TRY(check_texts({{title}, {subtitle}, {image_url, TextKind::Image}}));
  if (title) banner.title = std::move(*title);
  if (subtitle) banner.subtitle = std::move(*subtitle);
  // Only the member's presence decides. When it is absent, the stored URL is kept; an empty string
  // or a non-string value such as null clears it; a non-empty string replaces it.
  if (json_has_member(body, "imageUrl"))
    banner.image_url = image_url && !image_url->empty() ? std::move(image_url) : std::nullopt;
  if (auto v = json_get_bool(body, "active")) banner.active = *v ? 1 : 0;
  KV_TRY(conn.execute("UPDATE menu_banners SET title=?1, subtitle=?2, image_url=?3, active=?4 WHERE id=?5",
                      {banner.title, banner.subtitle, banner.image_url, banner.active != 0, banner_id}));
  json changed = {{"id", banner_id},
                  {"title", banner.title},
                  {"subtitle", banner.subtitle},
                  {"imageUrl", text_or_null(banner.image_url)},
                  {"active", banner.active != 0}};
  KV_TRY(enqueue_outbox_op(conn, "menuBanner", banner_id, "upsert", changed));
  return json{{"banner", changed}};
}

Result<json> delete_menu_banner(sql::Connection& conn, const std::string& banner_id) {
  // There is no existence check: an unknown id deletes nothing, yet the delete is still queued and
  // the reply is ok.
  KV_TRY(conn.execute("DELETE FROM menu_banners WHERE id = ?1", {banner_id}));
  KV_TRY(enqueue_outbox_op(conn, "menuBanner", banner_id, "delete", json{{"id", banner_id}}));
  return json{{"ok", true}};
}

HttpResponse get_menu_admin(const ApiState& state, const HttpRequest&) {
  return run_read_operation(state, kPlainErrors, [](sql::Connection& conn) -> Result<HttpResponse> {
    KV_ASSIGN(json reply, load_menu_admin(conn));
    return HttpResponse::json(200, reply);
  });
}

HttpResponse get_banners(const ApiState& state, const HttpRequest&) {
  return run_read_operation(state, kPlainErrors, [](sql::Connection& conn) -> Result<HttpResponse> {
    KV_ASSIGN(json reply, list_menu_banners(conn));
    return HttpResponse::json(200, reply);
  });
}

HttpResponse post_banners(const ApiState& state, const HttpRequest& request) {
  const std::string title = json_trimmed_string(request.body, "title").value_or("");
  // Checked before the write operation starts, so a blank title or an over-long text answers 400
  // without touching the database.
  if (title.empty()) return api_error(400, kBannerTitleText);
  const std::string subtitle = json_trimmed_string(request.body, "subtitle").value_or("");
  std::optional<std::string> image_url = json_trimmed_string(request.body, "imageUrl");
  // A blank image URL is stored as NULL rather than as an empty string.
  if (image_url && image_url->empty()) image_url.reset();
  if (auto refusal = text_bound_refusal({{title}, {subtitle}, {image_url, TextKind::Image}}))
    return api_error(400, *refusal);
  const bool active = json_get_bool(request.body, "active").value_or(true);
  return run_write_operation(state, kPlainErrors, [&](sql::Connection& conn) -> Result<OpSuccess> {
    KV_ASSIGN(json reply, create_menu_banner(conn, title, subtitle, image_url, active));
    std::string id = reply["banner"]["id"];
    return OpSuccess::created(reply).publish("settings", "banner_created", id);
  });
}

HttpResponse patch_banner(const ApiState& state, const HttpRequest& request) {
  const std::string& id = request.params.at("id");
  return run_write_operation(state, kBannerChangeErrors, [&](sql::Connection& conn) -> Result<OpSuccess> {
    KV_ASSIGN(json reply, update_menu_banner(conn, id, request.body));
    return OpSuccess::ok(reply).publish("settings", "banner_updated", id);
  });
}

HttpResponse delete_banner(const ApiState& state, const HttpRequest& request) {
  const std::string& id = request.params.at("id");
  return run_write_operation(state, kPlainErrors, [&](sql::Connection& conn) -> Result<OpSuccess> {
    KV_ASSIGN(json reply, delete_menu_banner(conn, id));
    return OpSuccess::ok(reply).publish("settings", "banner_deleted", id);
  });
}

}  // namespace kv
