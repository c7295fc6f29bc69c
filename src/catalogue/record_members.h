// Members of the JSON records the catalogue reads back (arena, court,
// product, booking records), read without ever throwing.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kv {

// The member when it is a JSON string, else `fallback`.
inline std::string text_member_or(const nlohmann::json& record, const char* member, const std::string& fallback = {}) {
  if (!record.is_object()) return fallback;
  auto it = record.find(member);
  return it != record.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// The member as it is, or null when the record lacks it.
inline nlohmann::json member_or_null(const nlohmann::json& record, const char* member) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(member);
  return it == record.end() ? nlohmann::json(nullptr) : *it;
}

// A text, or null for none.
inline nlohmann::json text_or_null(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace kv
