// Products and stock: the active arena's catalogue of bar and kitchen items.
//
// Products are listed with their categories, created with their initial
// stock (one ENTRADA movement when tracked and positive), read with their 30
// newest stock movements, changed (a full change merges the body over the
// stored columns and never writes a movement) or adjusted in stock (one
// movement per adjustment), and deleted for good. Amounts beyond ±10^12 are
// refused.
#pragma once

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/server/api_state.h"
#include "shell/server/http_types.h"
#include "store/record_fields.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

// The arena's products (public form) by category position, then name.
Result<std::vector<nlohmann::json>> list_arena_products(sql::Connection& conn, const std::string& arena_id,
                                                        const RecordIndex& categories);

// {categories, products}.
Result<nlohmann::json> list_products(sql::Connection& conn);
// {product} (stored form); queues product/upsert.
Result<nlohmann::json> create_product(sql::Connection& conn, const nlohmann::json& body,
                                      const std::string& category_id, const std::string& name);
// {product (stored form), stockMovements}.
Result<nlohmann::json> load_product_detail(sql::Connection& conn, const std::string& product_id);
// ("adjusted" or "updated", {product} in public form).
Result<std::pair<std::string, nlohmann::json>> update_product(sql::Connection& conn, const std::string& product_id,
                                                              const nlohmann::json& body);
// {ok: true}; queues product/delete whether or not the product exists.
Result<nlohmann::json> remove_product(sql::Connection& conn, const std::string& product_id);

HttpResponse get_products(const ApiState& state, const HttpRequest& request);
HttpResponse post_products(const ApiState& state, const HttpRequest& request);
HttpResponse get_product(const ApiState& state, const HttpRequest& request);
HttpResponse patch_product(const ApiState& state, const HttpRequest& request);
HttpResponse delete_product(const ApiState& state, const HttpRequest& request);

}  // namespace kv
