// Decoding the named arguments of a page command. A missing key, a null
// where a value is required, or a value of the wrong JSON type fails with an
// argument error that names the command and the argument; the command's body
// then never runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "store/result.h"

namespace kv {

class CommandArgs {
 public:
  CommandArgs(std::string_view command, const nlohmann::json& args);

  Result<std::string> text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<nlohmann::json> object(std::string_view key) const;
  Result<nlohmann::json> list(std::string_view key) const;
  // A record: a JSON object, or an array of its members in order.
  Result<nlohmann::json> record(std::string_view key) const;
  // Any value but null, its shape left to a check below (optional_: a missing
  // key or null gives nullopt).
  Result<nlohmann::json> value(std::string_view key) const;
  Result<std::optional<nlohmann::json>> optional_value(std::string_view key) const;

  // The argument error text for `key` with the given problem.
  Error error(std::string_view key, std::string_view problem) const;

 private:
  Result<const nlohmann::json*> present(std::string_view key) const;

  std::string command_;
  const nlohmann::json& args_;
};

// Typed checks of the printing and WhatsApp argument shapes (the bodies get
// the JSON once it has the right shape).
Status check_station(const CommandArgs& a, std::string_view key, const nlohmann::json& value);
Status check_station_settings(const CommandArgs& a, std::string_view key, const nlohmann::json& value);
Status check_tickets(const CommandArgs& a, std::string_view key, const nlohmann::json& value);
Status check_whatsapp_frame(const CommandArgs& a, std::string_view key, const nlohmann::json& value);
Status check_bridge_request(const CommandArgs& a, std::string_view key, const nlohmann::json& value);

}  // namespace kv
