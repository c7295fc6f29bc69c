// Building a JSON entity record from one row, member by member.
//
// RecordFields reads each column by name (rows of SELECT *) or by position
// (rows of an explicit column list) with the store's strict storage classes
// and puts it under its camelCase member. The first member that fails keeps
// its column error and the record is never handed out half-built. Records are
// plain nlohmann::json objects, so their members are written in ascending
// byte order of the names.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "store/result.h"
#include "store/sqlite.h"

namespace kv {

// Records of a caller's list keyed by their "id" member (courts, tables,
// categories), from which mappers copy the record a row refers to.
using RecordIndex = std::map<std::string, nlohmann::json, std::less<>>;

// A column by name or by position.
using ColumnKey = std::variant<std::string_view, int>;

class RecordFields {
 public:
  explicit RecordFields(const sql::Row& row) : row_(row), out_(nlohmann::json::object()) {}

  // Required members: a NULL or another storage class fails the record.
  RecordFields& text(const char* member, ColumnKey column);
  RecordFields& integer(const char* member, ColumnKey column);
  RecordFields& boolean(const char* member, ColumnKey column);
  // NULL gives null; another storage class fails the record.
  RecordFields& text_or_null(const char* member, ColumnKey column);
  RecordFields& integer_or_null(const char* member, ColumnKey column);

  // Reads a column for a derived member; nullopt once the record has failed
  // (the failure is kept).
  std::optional<std::string> read_text(ColumnKey column);
  std::optional<std::optional<std::string>> read_text_or_null(ColumnKey column);
  std::optional<int64_t> read_integer(ColumnKey column);

  // Sets a member computed by the caller (ignored once the record has failed).
  RecordFields& set(const char* member, nlohmann::json value);

  bool failed() const { return error_.has_value(); }
  nlohmann::json& record() { return out_; }
  // The record, or the first member's error.
  Result<nlohmann::json> finish();

 private:
  template <class T>
  std::optional<T> read(ColumnKey column);

  const sql::Row& row_;
  nlohmann::json out_;
  std::optional<Error> error_;
};

// Lenient column reads: the value, or nullopt when the column is absent, NULL
// or of another storage class.
std::optional<int64_t> lenient_integer(const sql::Row& row, std::string_view column);
std::optional<std::string> lenient_text(const sql::Row& row, std::string_view column);

// Parses a stored JSON text as one document with only white space after it,
// at most 128 levels deep. Gives an empty array when the text does not parse.
nlohmann::json parse_stored_json(std::string_view text);
// The same reading for a text from outside: none when it does not parse or
// nests deeper than 128 levels.
std::optional<nlohmann::json> parse_json_within_depth(std::string_view text);

// The index's record for the key, or null when the key is absent or unknown.
nlohmann::json record_for(const RecordIndex& index, const std::optional<std::string>& key);

}  // namespace kv
