/*
 * Implements RecordFields. Every member setter and read_* call goes through read<T>, which does
 * nothing once error_ is set and otherwise keeps the first column error. A chain of calls
 * therefore stops writing at the first failure, and finish hands that error out. The file also
 * holds lenient reads that drop errors, a depth-checked JSON parser and the index lookup mappers
 * use for referenced records.
 */
#include "store/record_fields.h"

#include <cstddef>

namespace kv {

template <class T>
std::optional<T> RecordFields::read(ColumnKey column) {
  if (error_) return std::nullopt;
  // std::visit passes either the name or the position to row_.get<T>, so one template serves both
  // kinds of row.
  auto value = std::visit([&](auto key) { return row_.get<T>(key); }, column);
  if (!value) {
    error_ = std::move(value).error();
    return std::nullopt;
  }
  return std::move(value).value();
}

std::optional<std::string> RecordFields::read_text(ColumnKey column) {
  return read<std::string>(column);
}

std::optional<std::optional<std::string>> RecordFields::read_text_or_null(ColumnKey column) {
  return read<std::optional<std::string>>(column);
}

std::optional<int64_t> RecordFields::read_integer(ColumnKey column) {
  return read<int64_t>(column);
}

RecordFields& RecordFields::text(const char* member, ColumnKey column) {
  if (auto v = read<std::string>(column)) out_[member] = std::move(*v);
  return *this;
}

RecordFields& RecordFields::integer(const char* member, ColumnKey column) {
  if (auto v = read<int64_t>(column)) out_[member] = *v;
  return *this;
}

RecordFields& RecordFields::boolean(const char* member, ColumnKey column) {
  if (auto v = read<bool>(column)) out_[member] = *v;
  return *this;
}

RecordFields& RecordFields::text_or_null(const char* member, ColumnKey column) {
  if (auto v = read<std::optional<std::string>>(column))
    out_[member] = *v ? nlohmann::json(std::move(**v)) : nlohmann::json(nullptr);
  return *this;
}

RecordFields& RecordFields::integer_or_null(const char* member, ColumnKey column) {
  if (auto v = read<std::optional<int64_t>>(column))
    out_[member] = *v ? nlohmann::json(**v) : nlohmann::json(nullptr);
  return *this;
}

RecordFields& RecordFields::set(const char* member, nlohmann::json value) {
  // After a failure the value is dropped, so a record with an error never gains members.
  if (!error_) out_[member] = std::move(value);
  return *this;
}

Result<nlohmann::json> RecordFields::finish() {
  if (error_) return *error_;
  return std::move(out_);
}

std::optional<int64_t> lenient_integer(const sql::Row& row, std::string_view column) {
  auto v = row.get<int64_t>(column);
  if (!v) return std::nullopt;
  return *v;
}

std::optional<std::string> lenient_text(const sql::Row& row, std::string_view column) {
  auto v = row.get<std::string>(column);
  if (!v) return std::nullopt;
  return std::move(v).value();
}

namespace {

// True when no array or object of the text nests deeper than max_depth.
// Brackets inside strings do not count; a text that is not JSON is left to
// the parser to refuse.
bool within_depth(std::string_view text, int max_depth) {
  // Example: "[[1]]" with max_depth 1 fails at the second '[' (depth 2). In "[\"[\"]" the quoted
  // '[' is skipped, so the depth stays 1. Unbalanced closing brackets can drive the depth
  // negative, and the parser then refuses the text.
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::optional<nlohmann::json> parse_json_within_depth(std::string_view text) {
  constexpr int kMaxDepth = 128;
  // Text that nests too deeply is refused before it is parsed at all.
  if (!within_depth(text, kMaxDepth)) return std::nullopt;
  // With allow_exceptions false, bad text gives a discarded value instead of a throw.
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

nlohmann::json parse_stored_json(std::string_view text) {
  // Unparsable stored text reads as an empty list rather than failing the caller.
  return parse_json_within_depth(text).value_or(nlohmann::json::array());
}

nlohmann::json record_for(const RecordIndex& index, const std::optional<std::string>& key) {
  if (!key) return nullptr;
  auto it = index.find(*key);
  if (it == index.end()) return nullptr;
  // A copy of the indexed record is returned, so the caller can change it without touching the
  // index.
  return it->second;
}

}  // namespace kv
