// GoneFlag: raised once the party that asked for some work has gone (the
// local server raises a request's flag when its client's connection is
// reset), so that work still waiting can be dropped and a long call given
// up.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace kv {

using GoneFlag = std::shared_ptr<const std::atomic<bool>>;

inline bool has_gone(const GoneFlag& flag) { return flag && flag->load(); }

// A transfer progress check (HttpCall::on_progress) that stops the transfer
// once the flag is raised; none without a flag.
inline std::function<bool(uint64_t, uint64_t)> stop_when_gone(GoneFlag flag) {
  if (!flag) return nullptr;
  return [flag = std::move(flag)](uint64_t, uint64_t) { return !flag->load(); };
}

}  // namespace kv
