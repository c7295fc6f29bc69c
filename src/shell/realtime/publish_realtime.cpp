/*
 * Builds one event from the caller's fields and hands it to the hub, and drops the event when
 * there is no hub.
 */
#include "shell/realtime/publish_realtime.h"

#include "store/clock.h"

namespace kv {

void publish_realtime(const std::shared_ptr<RealtimeHub>& hub, std::string channel, std::string action,
                      std::optional<std::string> id, std::optional<nlohmann::ordered_json> meta) {
  if (!hub) return;
  RealtimeEvent event;
  event.channel = std::move(channel);
  event.action = std::move(action);
  event.id = std::move(id);
  event.meta = std::move(meta);
  // The stamp is the clock's tick count since its epoch.
  event.timestamp = now().time_since_epoch().count();
  hub->publish(std::move(event));
}

}  // namespace kv
