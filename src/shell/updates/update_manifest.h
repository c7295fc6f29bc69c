// The release manifest served by the update endpoint.
//
// A manifest is a JSON object: "version" (text), optional "notes", and the
// installer either per platform, "platforms": {"linux-x86_64": {"url": ...,
// "signature": ...}}, or directly as top-level "url" and "signature". The
// signature is the minisign signature file, base64-encoded (its plain text is
// accepted too). An answer 204 means no release is offered.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/updates/updater.h"
#include "store/result.h"

namespace kv {

// "linux-" and the processor architecture this program was built for.
std::string update_platform_key();

// Reads a manifest answered with 2xx. `platform` picks the entry of
// "platforms". Errors name what is wrong.
Result<UpdateOffer> parse_update_manifest(std::string_view body, const std::string& platform);

}  // namespace kv
