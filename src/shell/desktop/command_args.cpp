#include "shell/desktop/command_args.h"

#include <limits>

namespace kv {

using nlohmann::json;

CommandArgs::CommandArgs(std::string_view command, const json& args)
    : command_(command), args_(args) {}

Error CommandArgs::error(std::string_view key, std::string_view problem) const {
  return Error("Argumento inválido no comando " + command_ + ": \"" + std::string(key) + "\" " +
               std::string(problem) + ".");
}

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

namespace {

bool is_station(const json& v) {
  return v.is_string() && (v.get_ref<const std::string&>() == "BAR" ||
                           v.get_ref<const std::string&>() == "COZINHA");
}

bool member_is(const json& obj, const char* name, json::value_t type) {
  auto it = obj.find(name);
  return it != obj.end() && it->type() == type;
}

bool member_is_text(const json& obj, const char* name) {
  return member_is(obj, name, json::value_t::string);
}

bool optional_text(const json& obj, const char* name) {
  auto it = obj.find(name);
  return it == obj.end() || it->is_null() || it->is_string();
}

bool is_u32(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    return n >= 0 && n <= std::numeric_limits<std::uint32_t>::max();
  }
  return false;
}

}  // namespace

Status check_station(const CommandArgs& a, std::string_view key, const json& value) {
  if (!is_station(value)) return a.error(key, "deve ser BAR ou COZINHA");
  return {};
}

Status check_station_settings(const CommandArgs& a, std::string_view key, const json& v) {
  if (!v.is_object() || !is_station(v.value("station", json())) || !member_is_text(v, "printer") ||
      !optional_text(v, "enabledSince") || !optional_text(v, "lastError"))
    return a.error(key, "deve ter station (BAR ou COZINHA), printer, enabledSince e lastError");
  return {};
}

Status check_tickets(const CommandArgs& a, std::string_view key, const json& v) {
  if (!v.is_array()) return a.error(key, "deve ser uma lista");
  for (const auto& t : v) {
    if (!t.is_object() || !is_station(t.value("station", json())) || !member_is_text(t, "reference") ||
        !member_is(t, "items", json::value_t::array))
      return a.error(key, "deve ter station, reference e items em cada pedido");
    for (const auto& item : t["items"]) {
      if (!item.is_object() || !member_is_text(item, "id") || !member_is_text(item, "createdAt") ||
          !is_u32(item.value("quantity", json())) || !member_is_text(item, "description") ||
          !member_is_text(item, "notes"))
        return a.error(key, "deve ter id, createdAt, quantity, description e notes em cada item");
    }
  }
  return {};
}

Status check_whatsapp_frame(const CommandArgs& a, std::string_view key, const json& v) {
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
  static const char* const actions[] = {"config", "heartbeat", "reply-plan", "can-send", "chat-pause", "log"};
  auto it = v.find("action");
  if (it != v.end() && it->is_string()) {
    for (const char* action : actions)
      if (it->get_ref<const std::string&>() == action) return {};
  }
  return a.error(key, "deve ter uma action conhecida");
}

}  // namespace kv
