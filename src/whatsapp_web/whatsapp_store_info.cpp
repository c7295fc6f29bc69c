/*
 * Works out the store the assistant speaks for. The page's selected slug comes first and its link
 * is built on the public menu origin. Otherwise the active arena row from the local store is used,
 * with its link built on the sync base URL. If that also fails, the default name and slug are used
 * and the result is marked unknown.
 */
#include "whatsapp_web/whatsapp_store_info.h"

#include "store/active_arena.h"
#include "sync/sync_settings.h"

namespace kv {

namespace {

constexpr const char* kDefaultStoreName = "Kivrotan";
constexpr const char* kDefaultStoreSlug = "demo";

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  // An empty pattern would match at every position and never end, so it is refused.
  if (from.empty()) return;
  // The search resumes after the inserted text, so replacement text that contains the pattern is
  // never scanned again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

Result<std::optional<std::pair<std::string, std::string>>> active_arena_name_slug(const LocalDb& db) {
  using Answer = std::optional<std::pair<std::string, std::string>>;
  return db.with([](sql::Connection& conn) -> Result<Answer> {
    // Failing to resolve the active arena id ends the query with that error.
    KV_ASSIGN(std::string arena_id, resolve_active_arena_id(conn));
    using Pair = std::pair<std::string, std::string>;
    auto row = conn.query_row<Pair>("SELECT name, slug FROM arenas WHERE id = ?1 LIMIT 1", {arena_id},
                                    [](const sql::Row& r) -> Result<Pair> {
                                      KV_ASSIGN(std::string name, r.get<std::string>(0));
                                      KV_ASSIGN(std::string slug, r.get<std::string>(1));
                                      return Pair(std::move(name), std::move(slug));
                                    });
    // A missing row is an empty answer rather than an error; other query errors pass through.
    if (!row) return row.error().no_rows() ? Result<Answer>(Answer()) : Result<Answer>(row.error());
    return Answer(std::move(*row));
  });
}

WhatsAppStoreInfo whatsapp_store_info(const WhatsAppWebState& state, const LocalDb& db,
                                      const WhatsAppSettings& settings) {
  auto slug = selected_store_slug(state);
  if (slug) {
    // A slug selected without a name falls back to the default name, but the result stays known,
    // because the link is the store's own.
    auto name = state.store_name.get().value_or(std::nullopt);
    return {name ? *name : kDefaultStoreName, settings.public_menu_origin + "/delivery/" + *slug, true};
  }
  WhatsAppStoreInfo info{kDefaultStoreName, "", false};
  std::string arena_slug = kDefaultStoreSlug;
  // A read error and a missing arena row end the same way: the default name and "demo" slug, with
  // known left false.
  if (auto arena = active_arena_name_slug(db); arena.ok() && arena->has_value()) {
    info.name = (*arena)->first;
    arena_slug = (*arena)->second;
    info.known = true;
  }
  std::string base = remote_base_url(db);
  if (!settings.web_app_host.empty() && base.find(settings.web_app_host) != std::string::npos)
    replace_all(base, settings.web_app_host, settings.bare_domain);
  info.menu_url = base + "/delivery/" + arena_slug;
  return info;
}

}  // namespace kv
