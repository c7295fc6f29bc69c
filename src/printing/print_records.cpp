/*
 * Decodes the JSON sent by the page into StationSettings, TicketItem and Ticket records, and
 * encodes station settings back to JSON. record_members first looks up each member by name
 * (object) or by position (array), with missing members left as null pointers. The typed helpers
 * then check each member and build the record. The first error ends decoding, and that error is
 * returned as a Portuguese phrase.
 */
#include "printing/print_records.h"

#include <array>
#include <limits>
#include <string_view>

namespace kv::printing {

using nlohmann::json;

namespace {

// The members of one record, looked up by name in an object or by position
// in an array. A missing member is nullptr.
template <std::size_t N>
Result<std::array<const json*, N>> record_members(const json& value, const std::array<const char*, N>& names,
                                                  std::string_view record) {
  // Value-initialised, so every member not found stays nullptr.
  std::array<const json*, N> out{};
  if (value.is_object()) {
    for (std::size_t i = 0; i < N; ++i) {
      auto it = value.find(names[i]);
      // find returns a single match, so a member given twice cannot be told apart here.
      out[i] = it == value.end() ? nullptr : &*it;
    }
    return out;
  }
  if (value.is_array()) {
    // An array must hold every member. For example, an item given as a 4-element array is refused,
    // while an object with members missing is not refused until a required member is checked.
    if (value.size() != N)
      return Error(std::string(record) + " em forma de lista deve ter " + std::to_string(N) + " membros");
    for (std::size_t i = 0; i < N; ++i) out[i] = &value[i];
    return out;
  }
  return Error(std::string(record) + " deve ser um objeto ou uma lista");
}

Error missing(std::string_view member) { return Error("membro \"" + std::string(member) + "\" ausente"); }

Result<std::string> required_text(const json* v, std::string_view member) {
  if (!v) return missing(member);
  if (!v->is_string()) return Error("membro \"" + std::string(member) + "\" deve ser texto");
  return v->get<std::string>();
}

Result<std::optional<std::string>> optional_text(const json* v, std::string_view member) {
  // An absent member and an explicit null both give an empty optional.
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return Error("membro \"" + std::string(member) + "\" deve ser texto ou nulo");
  return std::optional<std::string>(v->get<std::string>());
}

Result<Station> required_station(const json* v) {
  if (!v) return missing("station");
  return decode_station(*v);
}

Result<std::uint32_t> required_u32(const json* v, std::string_view member) {
  if (!v) return missing(member);
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // A JSON number above 4294967295, such as 4294967296, is stored as unsigned. It fails this
  // check, and the next branch excludes unsigned values.
  if (v->is_number_unsigned() && v->get<std::uint64_t>() <= kMax)
    return static_cast<std::uint32_t>(v->get<std::uint64_t>());
  // Only negative integers reach this branch, and they are refused. Floats such as 2.0 pass
  // neither branch.
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    auto n = v->get<std::int64_t>();
    if (n >= 0 && n <= kMax) return static_cast<std::uint32_t>(n);
  }
  return Error("membro \"" + std::string(member) + "\" deve ser um número inteiro de 0 a 4294967295");
}

}  // namespace

Result<Station> decode_station(const json& value) {
  if (value.is_string())
    if (auto s = station_from_text(value.get_ref<const std::string&>())) return *s;
  // The replace handler keeps dump from throwing on invalid UTF-8, so the error can always show
  // the value.
  return Error("estação desconhecida " + value.dump(-1, ' ', false, json::error_handler_t::replace) +
               " (use BAR ou COZINHA)");
}

Result<StationSettings> decode_station_settings(const json& value) {
  // The name order here is also the position order that an array form must follow.
  KV_ASSIGN(auto m, record_members<4>(value, {"station", "printer", "enabledSince", "lastError"}, "settings"));
  StationSettings s;
  KV_ASSIGN(s.station, required_station(m[0]));
  KV_ASSIGN(s.printer, required_text(m[1], "printer"));
  KV_ASSIGN(s.enabled_since, optional_text(m[2], "enabledSince"));
  KV_ASSIGN(s.last_error, optional_text(m[3], "lastError"));
  return s;
}

Result<TicketItem> decode_ticket_item(const json& value) {
  KV_ASSIGN(auto m, record_members<5>(value, {"id", "createdAt", "quantity", "description", "notes"}, "item"));
  TicketItem item;
  KV_ASSIGN(item.id, required_text(m[0], "id"));
  KV_ASSIGN(item.created_at, required_text(m[1], "createdAt"));
  KV_ASSIGN(item.quantity, required_u32(m[2], "quantity"));
  KV_ASSIGN(item.description, required_text(m[3], "description"));
  // Notes are required as text, but an empty string is accepted.
  KV_ASSIGN(item.notes, required_text(m[4], "notes"));
  return item;
}

Result<Ticket> decode_ticket(const json& value) {
  KV_ASSIGN(auto m, record_members<3>(value, {"station", "reference", "items"}, "pedido"));
  Ticket t;
  KV_ASSIGN(t.station, required_station(m[0]));
  KV_ASSIGN(t.reference, required_text(m[1], "reference"));
  if (!m[2]) return missing("items");
  if (!m[2]->is_array()) return Error("membro \"items\" deve ser uma lista");
  t.items.reserve(m[2]->size());
  // One bad item makes the whole ticket fail, so no partial ticket is returned.
  for (const auto& v : *m[2]) {
    KV_ASSIGN(auto item, decode_ticket_item(v));
    t.items.push_back(std::move(item));
  }
  return t;
}

Result<std::vector<Ticket>> decode_tickets(const json& value) {
  // One bad ticket fails the whole batch, so none of it is printed.
  if (!value.is_array()) return Error("deve ser uma lista de pedidos");
  std::vector<Ticket> out;
  out.reserve(value.size());
  for (const auto& v : value) {
    KV_ASSIGN(auto t, decode_ticket(v));
    out.push_back(std::move(t));
  }
  return out;
}

nlohmann::ordered_json station_settings_json(const StationSettings& s) {
  nlohmann::ordered_json out;
  out["station"] = station_text(s.station);
  out["printer"] = s.printer;
  // Absent optionals become null, so all four keys are always present.
  out["enabledSince"] = s.enabled_since ? nlohmann::ordered_json(*s.enabled_since) : nullptr;
  out["lastError"] = s.last_error ? nlohmann::ordered_json(*s.last_error) : nullptr;
  return out;
}

}  // namespace kv::printing
