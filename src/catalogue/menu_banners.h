// Menu administration and banners.
//
// The menu administration screen reads the arena's slug and approval switch,
// the QR token of its first active table, its banners and its whole product
// list in one answer. Banners (the entries of the digital menu's banner
// strip) are listed, created, changed and deleted outright; they are always
// ordered by sort_order, then newest first.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "shell/server/api_state.h"
#include "shell/server/http_types.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

// {slug, requireWaiterApproval, firstTableToken, banners, products}.
Result<nlohmann::json> load_menu_admin(sql::Connection& conn);
// {banners}.
Result<nlohmann::json> list_menu_banners(sql::Connection& conn);
// {banner}; queues menuBanner/upsert. The title is checked by the handler.
Result<nlohmann::json> create_menu_banner(sql::Connection& conn, const std::string& title, const std::string& subtitle,
                                          const std::optional<std::string>& image_url, bool active);
// {banner} with five members; queues menuBanner/upsert.
Result<nlohmann::json> update_menu_banner(sql::Connection& conn, const std::string& banner_id,
                                          const nlohmann::json& body);
// {ok: true}; queues menuBanner/delete whether or not the banner exists.
Result<nlohmann::json> delete_menu_banner(sql::Connection& conn, const std::string& banner_id);

HttpResponse get_menu_admin(const ApiState& state, const HttpRequest& request);
HttpResponse get_banners(const ApiState& state, const HttpRequest& request);
HttpResponse post_banners(const ApiState& state, const HttpRequest& request);
HttpResponse patch_banner(const ApiState& state, const HttpRequest& request);
HttpResponse delete_banner(const ApiState& state, const HttpRequest& request);

}  // namespace kv
