// Arena settings: the active arena's name, slug, contacts, PIX key, opening
// hours, waiter-approval switch and printing logo.
//
// Reading answers the arena with every court and table it has (active or
// not). A change rewrites the row from the body over the stored values; only
// the printing logo is reserved to the owner. The slug is trimmed, lower-cased
// with the full Unicode mapping, and every character that is not an ASCII
// letter or digit becomes one "-".
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/server/api_state.h"
#include "shell/server/http_types.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

// {"arena", "courts" (all), "tables" (all)}.
Result<nlohmann::json> load_arena_settings(sql::Connection& conn);
// {"arena": reloaded}; queues arena/update.
Result<nlohmann::json> update_arena_settings(sql::Connection& conn, const nlohmann::json& body);

// Each Unicode scalar value: ASCII letters and digits kept, anything else "-".
std::string slugify_chars(std::string_view text);
// "data:image/jpeg;base64," and a base64 payload, 23 to 100,000 bytes.
bool is_valid_receipt_logo(std::string_view text);

HttpResponse get_arena(const ApiState& state, const HttpRequest& request);
HttpResponse patch_arena(const ApiState& state, const HttpRequest& request);

}  // namespace kv
