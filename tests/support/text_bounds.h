// The bounds of the text members a route stores, checked the same way for
// every (route, member): the member holding exactly its bound of characters
// is accepted and written; one character more is refused with 400 and the
// bound's message, and nothing is written (the outbox, which every write
// fills in its own transaction, stays as it was).
//
// Header-only, over the HTTP of LocalApiFixture.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/text_limits.h"
#include "support/local_api_fixture.h"

namespace kv::test {

struct TextMemberCase {
  std::string route;   // "POST /api/orders", named in failures
  std::string member;  // the member under test
  TextKind kind = TextKind::Label;
  // Sends the route's request with the member set to `text` (and lays out
  // whatever the request needs first).
  std::function<ApiReply(const std::string& text)> send;
  // The character repeated to make the text: two bytes, one character, so
  // that counting bytes would refuse at the bound. Digits for a member that
  // keeps only digits.
  std::string unit = "ç";
};

// Sends one JSON request: the fixture's call().
using JsonCaller =
    std::function<ApiReply(const std::string& method, const std::string& path, const nlohmann::json& body)>;

// The table of cases of one fixture.
class TextMemberCases {
 public:
  explicit TextMemberCases(JsonCaller call) : call_(std::move(call)) {}

  // A member sent in the body `base` of one request.
  TextMemberCases& body(const std::string& method, const std::string& path, const std::string& member,
                        TextKind kind, const nlohmann::json& base = nlohmann::json::object(),
                        const std::string& unit = "ç") {
    JsonCaller call = call_;
    cases_.push_back({method + " " + path, member, kind,
                      [call, method, path, member, base](const std::string& text) {
                        nlohmann::json body = base;
                        body[member] = text;
                        return call(method, path, body);
                      },
                      unit});
    return *this;
  }
  // A case that lays out its own request.
  TextMemberCases& add(TextMemberCase c) {
    cases_.push_back(std::move(c));
    return *this;
  }
  const std::vector<TextMemberCase>& all() const { return cases_; }

 private:
  JsonCaller call_;
  std::vector<TextMemberCase> cases_;
};

inline std::string repeated(const std::string& unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// `outbox_rows` counts the store's outbox rows.
inline void expect_text_bounds(const TextMemberCases& cases, const std::function<int64_t()>& outbox_rows) {
  for (const TextMemberCase& c : cases.all()) {
    const std::string label = c.route + " " + c.member;
    const std::size_t bound = max_chars(c.kind);
    const std::string message = too_long_message(c.kind);

    const int64_t before = outbox_rows();
    const ApiReply refused = c.send(repeated(c.unit, bound + 1));
    EXPECT_EQ(refused.status, 400) << label << " " << refused.text.substr(0, 300);
    EXPECT_EQ(refused.body, nlohmann::json({{"error", message}})) << label;
    EXPECT_EQ(outbox_rows(), before) << label;

    const ApiReply kept = c.send(repeated(c.unit, bound));
    EXPECT_GE(kept.status, 200) << label;
    EXPECT_LT(kept.status, 300) << label << " " << kept.text.substr(0, 300);
    EXPECT_GT(outbox_rows(), before) << label;
  }
}

}  // namespace kv::test
