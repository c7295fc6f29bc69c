/*
 * Reads typed arguments from a page command's JSON, turning a missing, null or mistyped key into
 * an error text that names the command and the key. Every required getter goes through present(),
 * which looks the key up once and yields a pointer into args_; the getter then tests the JSON type
 * and copies the value out. The free check_ functions validate shapes after decoding and reuse
 * error() so their texts match.
 */
#include "shell/desktop/command_args.h"

#include "printing/print_records.h"

namespace kv {

using nlohmann::json;

// args_ is a reference, so the JSON passed in must outlive this object.
CommandArgs::CommandArgs(std::string_view command, const json& args)
    : command_(command), args_(args) {}

Error CommandArgs::error(std::string_view key, std::string_view problem) const {
  return Error("Argumento inválido no comando " + command_ + ": \"" + std::string(key) + "\" " +
               std::string(problem) + ".");
}

// When args is not an object (an array or null, say), every key is reported as absent.
Result<const json*> CommandArgs::present(std::string_view key) const {
  if (!args_.is_object()) return error(key, "ausente");
  auto it = args_.find(key);
  if (it == args_.end()) return error(key, "ausente");
  if (it->is_null()) return error(key, "nulo");
  return &*it;
}

Result<std::string> CommandArgs::text(std::string_view key) const {
  KV_ASSIGN(const json* v, present(key));
  if (!v->is_string()) return error(key, "deve ser texto");
  return v->get<std::string>();
}

Result<bool> CommandArgs::boolean(std::string_view key) const {
  KV_ASSIGN(const json* v, present(key));
  if (!v->is_boolean()) return error(key, "deve ser verdadeiro ou falso");
  return v->get<bool>();
}

Result<json> CommandArgs::object(std::string_view key) const {
  KV_ASSIGN(const json* v, present(key));
  if (!v->is_object()) return error(key, "deve ser um objeto");
  return *v;
}

Result<json> CommandArgs::value(std::string_view key) const {
  KV_ASSIGN(const json* v, present(key));
  return *v;
}

// Unlike present(), this treats a missing key, a null value or a non-object args as nullopt, and
// so it never returns an error.
Result<std::optional<json>> CommandArgs::optional_value(std::string_view key) const {
  if (!args_.is_object()) return std::optional<json>();
  auto it = args_.find(key);
  if (it == args_.end() || it->is_null()) return std::optional<json>();
  return std::optional<json>(*it);
}

Result<json> CommandArgs::list(std::string_view key) const {
  KV_ASSIGN(const json* v, present(key));
  if (!v->is_array()) return error(key, "deve ser uma lista");
  return *v;
}

// Arrays pass as well, because a record may arrive as its members in order; their length is not
// checked here.
Result<json> CommandArgs::record(std::string_view key) const {
  KV_ASSIGN(const json* v, present(key));
  if (!v->is_object() && !v->is_array()) return error(key, "deve ser um objeto");
  return *v;
}

Status check_station(const CommandArgs& a, std::string_view key, const json& value) {
  if (!printing::decode_station(value)) return a.error(key, "deve ser BAR ou COZINHA");
  return {};
}

Status check_station_settings(const CommandArgs& a, std::string_view key, const json& v) {
  if (auto settings = printing::decode_station_settings(v); !settings)
    return a.error(key, "inválido: " + settings.error().message);
  return {};
}

Status check_tickets(const CommandArgs& a, std::string_view key, const json& v) {
  if (auto tickets = printing::decode_tickets(v); !tickets) return a.error(key, "inválido: " + tickets.error().message);
  return {};
}

Status check_whatsapp_frame(const CommandArgs& a, std::string_view key, const json& v) {
  // An array frame needs exactly four numbers, such as [0, 0, 800, 600]; an object frame needs
  // numeric x, y, width and height, and any extra keys are ignored.
  if (v.is_array()) {
    if (v.size() != 4) return a.error(key, "deve ser uma lista de quatro números");
    for (const auto& n : v)
      if (!n.is_number()) return a.error(key, "deve ser uma lista de quatro números");
    return {};
  }
  if (!v.is_object()) return a.error(key, "deve ser um objeto ou uma lista");
  for (const char* m : {"x", "y", "width", "height"}) {
    auto it = v.find(m);
    if (it == v.end() || !it->is_number()) return a.error(key, "deve ter x, y, width e height numéricos");
  }
  return {};
}

Status check_bridge_request(const CommandArgs& a, std::string_view key, const json& v) {
  // A missing action, a non-string action or an unknown name all give the same error.
  static const char* const actions[] = {"config", "heartbeat", "reply-plan", "can-send", "chat-pause", "log"};
  auto it = v.find("action");
  if (it != v.end() && it->is_string()) {
    for (const char* action : actions)
      if (it->get_ref<const std::string&>() == action) return {};
  }
  return a.error(key, "deve ter uma action conhecida");
}

}  // namespace kv
