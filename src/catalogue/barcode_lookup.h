// Barcode lookup: the product data of a GTIN for the product form.
//
// The answer comes from the local cache of earlier remote answers, else from
// the remote service's lookup (6 s at most, skipped in offline mode; a useful
// answer is cached for good), else from the active arena's product that
// already carries the code. The lookup reads on a read-only connection,
// asks the remote service only when the cache has no answer, and keeps the
// answer through the store lane: a cached code never waits for a remote
// call, and the store is never held while the remote service is asked.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/server/api_state.h"
#include "shell/server/http_types.h"
#include "shell/server/router.h"
#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

struct LocalGtinFacts {
  std::optional<nlohmann::json> product;  // ProductRecord, public form
  std::optional<std::string> cached;      // payload_json of the cache row
};

Result<LocalGtinFacts> find_gtin_locally(sql::Connection& conn, const std::string& digits);
Status store_cosmos_cache(sql::Connection& conn, const std::string& digits, const nlohmann::json& cosmos);

Step get_cosmos_gtin(const ApiState& state, const HttpRequest& request);

}  // namespace kv
