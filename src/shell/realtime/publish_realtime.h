// publish_realtime: sends one change notification, stamped with the current
// time in Unix milliseconds. Never blocks, never fails; a null hub is ignored.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/realtime/realtime_hub.h"

namespace kv {

void publish_realtime(const std::shared_ptr<RealtimeHub>& hub, std::string channel, std::string action,
                      std::optional<std::string> id = std::nullopt,
                      std::optional<nlohmann::ordered_json> meta = std::nullopt);

}  // namespace kv
