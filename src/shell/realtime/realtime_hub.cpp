/*
 * Keeps the hub's ring of shared events and each subscription's cursor into it, all under the
 * hub's one mutex. publish writes the JSON once, appends, trims and collects the armed wake-ups.
 * take copies what lies between a cursor and the hub's next sequence. arm and disarm set or clear
 * a one-shot wake-up.
 */
#include "shell/realtime/realtime_hub.h"

namespace kv {

std::shared_ptr<RealtimeHub> create_realtime_hub() {
  return std::shared_ptr<RealtimeHub>(new RealtimeHub());
}

void RealtimeHub::publish(RealtimeEvent event) {
  auto entry = std::make_shared<PublishedEvent>();
  // The JSON is written before the lock, so the mutex covers only the ring update.
  entry->json = realtime_event_json(event);
  entry->event = std::move(event);

  std::vector<std::function<void()>> wakes;
  {
    std::lock_guard lock(mutex_);
    ring_.push_back(std::move(entry));
    ++next_seq_;
    if (ring_.size() > kCapacity) ring_.pop_front();
    for (auto* sub : subscribers_) {
      // exchange clears each wake-up so it fires once; all run after the lock is let go, so a
      // wake-up that re-arms cannot block on mutex_.
      if (sub->wake_) wakes.push_back(std::exchange(sub->wake_, nullptr));
    }
  }
  for (auto& wake : wakes) wake();
}

std::unique_ptr<RealtimeSubscription> RealtimeHub::subscribe() {
  std::unique_ptr<RealtimeSubscription> sub(new RealtimeSubscription(shared_from_this()));
  std::lock_guard lock(mutex_);
  sub->next_seq_ = next_seq_;
  subscribers_.insert(sub.get());
  return sub;
}

std::size_t RealtimeHub::subscriber_count() const {
  std::lock_guard lock(mutex_);
  return subscribers_.size();
}

RealtimeSubscription::~RealtimeSubscription() {
  std::lock_guard lock(hub_->mutex_);
  hub_->subscribers_.erase(this);
}

std::vector<std::shared_ptr<const PublishedEvent>> RealtimeSubscription::take() {
  std::vector<std::shared_ptr<const PublishedEvent>> out;
  std::lock_guard lock(hub_->mutex_);
  const uint64_t oldest = hub_->next_seq_ - hub_->ring_.size();
  // Example: next_seq_ 300 with 256 held gives oldest 44; a cursor at 10 jumps to 44 and reads
  // indices 0 to 255.
  if (next_seq_ < oldest) next_seq_ = oldest;  // lagged: what was pushed out is lost
  for (uint64_t seq = next_seq_; seq < hub_->next_seq_; ++seq) out.push_back(hub_->ring_[seq - oldest]);
  next_seq_ = hub_->next_seq_;
  return out;
}

bool RealtimeSubscription::arm(std::function<void()> wake) {
  std::lock_guard lock(hub_->mutex_);
  if (next_seq_ < hub_->next_seq_) return false;
  wake_ = std::move(wake);
  return true;
}

void RealtimeSubscription::disarm() {
  // old is declared before the lock, so the dropped callback is destroyed after the mutex is
  // released.
  std::function<void()> old;
  std::lock_guard lock(hub_->mutex_);
  old = std::exchange(wake_, nullptr);
}

}  // namespace kv
