/*
 * Parses JSON text through nlohmann's SAX interface, passing each event on to the library's DOM
 * builder. Along the way it refuses repeated object keys and nesting deeper than kMaxJsonDepth.
 * StrictBuilder pushes one key set on each object or array start and pops it on the matching end,
 * and it records the first error text. parse_strict_json returns that text, or a generic one when
 * parsing stopped without an error being set.
 */
#include "printing/strict_json.h"

#include <set>
#include <string>
#include <vector>

namespace kv::printing {

using nlohmann::json;

namespace {

// Builds the value while refusing repeated member names and deep nesting.
class StrictBuilder : public nlohmann::json_sax<json> {
 public:
  // The DOM builder is made with exceptions off, so it reports failures by returning false, which
  // stops the parse.
  explicit StrictBuilder(json& root) : sax_(root, false) {}

  bool null() override { return sax_.null(); }
  bool boolean(bool v) override { return sax_.boolean(v); }
  bool number_integer(number_integer_t v) override { return sax_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) override { return sax_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) override { return sax_.number_float(v, s); }
  bool string(string_t& v) override { return sax_.string(v); }
  bool binary(binary_t& v) override { return sax_.binary(v); }

  bool start_object(std::size_t n) override {
    // Depth is checked before the container is built, so a document 129 levels deep stops before
    // that level exists.
    if (!enter()) return false;
    keys_.emplace_back();
    return sax_.start_object(n);
  }
  bool key(string_t& k) override {
    // A false insert means the key was already seen in this object: {"a":1,"a":2} stops at the
    // second "a".
    if (!keys_.back().insert(k).second) {
      error_ = "membro repetido \"" + k + "\"";
      return false;
    }
    return sax_.key(k);
  }
  bool end_object() override {
    // Undoes what start_object did; depth only rises in enter().
    keys_.pop_back();
    --depth_;
    return sax_.end_object();
  }
  bool start_array(std::size_t n) override {
    if (!enter()) return false;
    keys_.emplace_back();  // keeps keys_ aligned with the nesting
    return sax_.start_array(n);
  }
  bool end_array() override {
    keys_.pop_back();
    --depth_;
    return sax_.end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool enter() {
    // 128 nested arrays are accepted; the 129th opening bracket fails.
    if (++depth_ > kMaxJsonDepth) {
      error_ = "JSON aninhado demais";
      return false;
    }
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<json> sax_;
  std::vector<std::set<std::string>> keys_;
  int depth_ = 0;
  std::string error_;
};

}  // namespace

Result<json> parse_strict_json(std::string_view text) {
  json root;
  StrictBuilder builder(root);
  bool ok = json::sax_parse(text.begin(), text.end(), &builder);
  // A false result with no recorded text falls back to the generic message.
  if (!ok) return Error(builder.error().empty() ? std::string("JSON inválido") : builder.error());
  return root;
}

}  // namespace kv::printing
