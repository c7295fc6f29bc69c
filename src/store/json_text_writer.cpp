/*
 * Writes JSON tokens straight onto the caller's string, remembering only whether the next value
 * needs a comma before it. Texts that need escapes go through a reused string-valued json and the
 * library serializer, which appends to that same string.
 */
#include "store/json_text_writer.h"

#include <charconv>

namespace kv {

namespace {

// Whether nlohmann-json would write the text unchanged between its quotes:
// ASCII without quotes, backslashes or control characters.
bool needs_no_escaping(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) return false;
  return true;
}

}  // namespace

// The serializer shares out_ as its output, so escaped texts land in order with the rest of the
// JSON.
JsonTextWriter::JsonTextWriter(std::string& out)
    : out_(out),
      scratch_(std::string()),
      serializer_(std::make_unique<nlohmann::detail::serializer<nlohmann::json>>(
          nlohmann::detail::output_adapter<char, std::string>(out), ' ', nlohmann::json::error_handler_t::replace)) {}

void JsonTextWriter::separate() {
  if (need_comma_) out_ += ',';
  need_comma_ = false;
}

void JsonTextWriter::begin_object() {
  separate();
  out_ += '{';
}

void JsonTextWriter::end_object() {
  out_ += '}';
  need_comma_ = true;
}

void JsonTextWriter::begin_array() {
  separate();
  out_ += '[';
}

void JsonTextWriter::end_array() {
  out_ += ']';
  need_comma_ = true;
}

void JsonTextWriter::key(std::string_view name) {
  string(name);
  out_ += ':';
  // Clearing the flag keeps a comma out between a key and its value.
  need_comma_ = false;
}

void JsonTextWriter::string(std::string_view text) {
  separate();
  if (needs_no_escaping(text)) {
    out_ += '"';
    out_.append(text);
    out_ += '"';
  } else {
    scratch_.get_ref<std::string&>().assign(text);
    serializer_->dump(scratch_, false, false, 0);
  }
  need_comma_ = true;
}

void JsonTextWriter::integer(int64_t value) {
  separate();
  char digits[24];
  // The 24 bytes hold the 20 characters of the longest int64, sign included, so to_chars cannot
  // run out of room.
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out_.append(digits, end);
  need_comma_ = true;
}

void JsonTextWriter::null() {
  separate();
  out_ += "null";
  need_comma_ = true;
}

void JsonTextWriter::raw(std::string_view json_text) {
  separate();
  out_.append(json_text);
  need_comma_ = true;
}

}  // namespace kv
