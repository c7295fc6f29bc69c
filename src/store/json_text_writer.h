// JSON text written straight into a string, for answers too large to build
// as a JSON tree first (a report of thousands of rows).
//
// The writer puts the commas between members and elements; the caller
// opens and closes objects and arrays in order. Texts are escaped as
// nlohmann-json writes them in a compact dump (UTF-8 kept, invalid UTF-8
// replaced): a text that needs no escaping is copied as it is, any other is
// handed to the library's own serializer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kv {

class JsonTextWriter {
 public:
  explicit JsonTextWriter(std::string& out);
  JsonTextWriter(const JsonTextWriter&) = delete;
  JsonTextWriter& operator=(const JsonTextWriter&) = delete;

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The member name of the value written next.
  void key(std::string_view name);

  void string(std::string_view text);
  void integer(int64_t value);
  void null();
  // A value already written as JSON text elsewhere (by another writer).
  void raw(std::string_view json_text);

  // The next value starts a text of its own: no comma before it.
  void restart() { need_comma_ = false; }

  // key() then the value.
  void member(std::string_view name, std::string_view text) {
    key(name);
    string(text);
  }
  void member(std::string_view name, const char* text) { member(name, std::string_view(text)); }
  void member(std::string_view name, int64_t value) {
    key(name);
    integer(value);
  }
  // The value, or null when there is none.
  void member_or_null(std::string_view name, const std::optional<std::string_view>& text) {
    key(name);
    if (text)
      string(*text);
    else
      null();
  }
  void member_or_null(std::string_view name, const std::optional<int64_t>& value) {
    key(name);
    if (value)
      integer(*value);
    else
      null();
  }

 private:
  void separate();

  std::string& out_;
  nlohmann::json scratch_;  // a text value, reused for the texts that need escaping
  std::unique_ptr<nlohmann::detail::serializer<nlohmann::json>> serializer_;
  bool need_comma_ = false;
};

}  // namespace kv
