// A window or view label pattern: a shell-style glob over the whole label.
//
// "*" matches any run of characters (the empty run too), "?" one character,
// "[abc]", "[a-z]" and "[!abc]" one character of (or not of) a set, and "\"
// takes the next character literally. Matching is case-sensitive. The
// pattern keeps its source text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv::config {

class LabelPattern {
 public:
  // Fails (nullopt) on a malformed pattern: an unclosed "[" or a trailing "\".
  static std::optional<LabelPattern> compile(std::string_view text);

  bool matches(std::string_view label) const;
  const std::string& source() const { return source_; }

 private:
  explicit LabelPattern(std::string source) : source_(std::move(source)) {}
  std::string source_;
};

}  // namespace kv::config
