// apply_desktop_config: changes the sync mode and the remote service address.
//
// mode: exactly "offline" stores "offline" (and sets the status "offline"),
// anything else stores "hybrid". remote_url: see check_remote_url; an
// address is held, as it would be stored, to the bound of a label
// (store/text_limits.h); one that is refused changes nothing at all, and a
// new address forgets the remote staff cookie (it belonged to the old
// service). Then publishes ("sync", "config_updated"), wakes the sync
// trigger and answers the status.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "store/result.h"
#include "sync/sync_state.h"

namespace kv {

Result<nlohmann::ordered_json> apply_desktop_config(SyncState& state, const std::optional<std::string>& mode,
                                                    const std::optional<std::string>& remote_url);

}  // namespace kv
