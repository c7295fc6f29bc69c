// Relaying the remote service's answers to the page.
//
// The refund and Mercado Pago routes hand the remote status and JSON body
// back unchanged; a status that is not a three-digit HTTP code is answered
// 502. The remote body is read as JSON with the usual nesting limit. These
// routes also run a sync cycle at the moments their operation says, waiting
// for it and ignoring its outcome.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/server/api_state.h"
#include "shell/server/http_types.h"

namespace kv {

// The remote status (502 outside 100..999) with the body; a status that
// carries no body in HTTP (1xx, 204, 304) is answered without one.
HttpResponse relay_remote_answer(long status, const nlohmann::json& body);

// The remote body as JSON; none when it is not JSON.
std::optional<nlohmann::json> read_remote_json(const std::string& body);

// Whether a relayed answer is a 2xx one.
bool relayed_success(const HttpResponse& answer);
// The JSON object a relayed 2xx answer carries; none for another status or
// a body that is not a JSON object.
std::optional<nlohmann::json> relayed_success_object(const HttpResponse& answer);

// Runs one sync cycle and waits for it; its result does not matter to the
// caller. Nothing happens without a sync state.
void run_sync_cycle_and_wait(const ApiState& state);

// One path segment with every byte but ASCII letters, digits and "-_~"
// percent-encoded (so "." and ".." never act as dot segments).
std::string encode_path_segment(const std::string& segment);

}  // namespace kv
