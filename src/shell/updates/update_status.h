// UpdateStatus: what the page reads of the update state, as a JSON object
// with the members phase, version and currentVersion in that order.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kv {

struct UpdateStatus {
  std::string phase;                   // idle, checking, downloading, ready, installing
  std::optional<std::string> version;  // downloading or ready: that release's version
  std::string current_version;         // the running program's version

  nlohmann::ordered_json to_json() const {
    nlohmann::ordered_json j;
    j["phase"] = phase;
    j["version"] = version ? nlohmann::ordered_json(*version) : nlohmann::ordered_json(nullptr);
    j["currentVersion"] = current_version;
    return j;
  }

  bool operator==(const UpdateStatus&) const = default;
};

}  // namespace kv
