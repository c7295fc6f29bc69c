// RealtimeHub: the in-process broadcast channel of change notifications.
//
// A ring of the 256 newest events. Every subscriber keeps its own read
// position; one that falls more than 256 events behind silently skips to the
// oldest event still held. Publishing takes a short mutex, never waits for a
// subscriber and never fails; with no subscriber the event is simply kept in
// the ring until newer ones push it out.
//
// Waiting is left to the subscriber's owner: arm() registers a one-shot
// wake-up that the next publish calls (on the publisher's thread; it must
// only post work elsewhere and return).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "shell/realtime/realtime_event.h"

namespace kv {

// One published event with its JSON form, written once for every subscriber.
struct PublishedEvent {
  RealtimeEvent event;
  std::string json;
};

class RealtimeHub;

class RealtimeSubscription {
 public:
  ~RealtimeSubscription();
  RealtimeSubscription(const RealtimeSubscription&) = delete;
  RealtimeSubscription& operator=(const RealtimeSubscription&) = delete;

  // Every event not read yet, oldest first (after a lag: the oldest still
  // held). Empty when there is nothing new.
  std::vector<std::shared_ptr<const PublishedEvent>> take();

  // Registers `wake` for the next publish. Returns false, registering
  // nothing, when events are already waiting (take them first): checking and
  // arming happen under the hub's lock, so no event can slip in between.
  bool arm(std::function<void()> wake);
  // Drops a registered wake-up.
  void disarm();

 private:
  friend class RealtimeHub;
  explicit RealtimeSubscription(std::shared_ptr<RealtimeHub> hub) : hub_(std::move(hub)) {}
  std::shared_ptr<RealtimeHub> hub_;
  uint64_t next_seq_ = 0;            // guarded by the hub's mutex
  std::function<void()> wake_;       // guarded by the hub's mutex
};

class RealtimeHub : public std::enable_shared_from_this<RealtimeHub> {
 public:
  static constexpr std::size_t kCapacity = 256;

  // Sends one event to every subscriber. Never blocks on a subscriber.
  void publish(RealtimeEvent event);

  // A new receiver that sees every event published after this call.
  std::unique_ptr<RealtimeSubscription> subscribe();

  std::size_t subscriber_count() const;

 private:
  friend class RealtimeSubscription;
  RealtimeHub() = default;
  friend std::shared_ptr<RealtimeHub> create_realtime_hub();

  mutable std::mutex mutex_;
  std::deque<std::shared_ptr<const PublishedEvent>> ring_;
  uint64_t next_seq_ = 0;  // sequence number of the next event; ring_ holds [next_seq_ - size, next_seq_)
  std::unordered_set<RealtimeSubscription*> subscribers_;
};

// A new hub with no subscriber.
std::shared_ptr<RealtimeHub> create_realtime_hub();

}  // namespace kv
