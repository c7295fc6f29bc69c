/*
 * Tests route matching, request extraction and the response helpers of the server router. A sample
 * table mixing literal and {param} segments is matched by method and path. Each outcome is checked
 * as Found (with the handler's body and the captured params), MethodNotAllowed (with the Allow
 * list) or NoRoute. Registration must refuse duplicate method-path pairs and malformed patterns.
 * Extraction cases check which content types, bodies and query strings let a handler run and which
 * plain-text rejection each one gets, and that percent-encoded params and query values are decoded
 * in place on the request.
 */
#include "shell/server/router.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// Handlers in these tests answer with their own name as a 200 text body, so the body of a run
// shows which route matched.
HttpResponse named(const char* name) { return HttpResponse::text(200, name); }

// A table shaped like the real one where it matters: literal paths beside
// {param} paths at the same depth, and several methods per path.
RouteTable sample_table() {
  RouteTable t;
  // Handler factory: each call captures the name pointer, which is a string literal here, so it
  // outlives the table.
  auto h = [](const char* n) { return [n](const ApiState&, const HttpRequest&) { return named(n); }; };
  t.post("/api/orders", h("post_orders"));
  t.get("/api/orders/{id}", h("get_order"));
  t.patch("/api/orders/{id}", h("patch_order"));
  // Two params in one path, deeper than any other route, so both captures must come back in
  // params.
  t.post("/api/orders/{id}/payments/{payment_id}/refund", h("refund"));
  t.get("/api/staff", h("get_staff"));
  t.get("/api/staff/{id}", h("get_staff_user"));
  t.patch("/api/staff/{id}", h("patch_staff_user"));
  t.del("/api/staff/{id}", h("delete_staff_user"));
  // Literal siblings of /api/staff/{id}. The cases below check that they win for their own method
  // and give MethodNotAllowed for other methods rather than falling back to {id}.
  t.post("/api/staff/clock", h("post_staff_clock"));
  t.post("/api/staff/password/change", h("post_staff_password_change"));
  // lookup has only GET, while /api/bookings/{id} has PATCH, so PATCH on lookup is refused with
  // Allow GET,HEAD instead of reaching patch_booking.
  t.get("/api/bookings/lookup", h("get_bookings_lookup"));
  t.patch("/api/bookings/{id}", h("patch_booking"));
  return t;
}

// Passes the matched route's handler to run_steps_here with a default state and request, and
// returns the body. A non-Found match yields an empty string, which no handler name equals.
std::string run(const RouteMatch& m) {
  if (m.outcome != RouteMatch::Outcome::Found) return "";
  return run_steps_here(m.route->handler, ApiState{}, HttpRequest{}).body;
}

TEST(RouteTableTest, MatchesExactlyWithLiteralSegmentsFirst) {
  struct Case {
    const char* method;
    const char* path;
    RouteMatch::Outcome outcome;
    const char* handler;  // for Found
    const char* allow;    // for MethodNotAllowed
    std::map<std::string, std::string> params;
  };
  using O = RouteMatch::Outcome;
  // HEAD matches a GET route and is listed right after GET in Allow, as in GET,HEAD,PATCH,DELETE
  // for /api/staff/{id}. Method names are compared case-sensitively, so lowercase get is
  // MethodNotAllowed. A trailing slash, an empty segment, an upper-case literal, a missing leading
  // slash, an empty path or an extra segment each give NoRoute. A known path with no matching
  // method, OPTIONS included, gives MethodNotAllowed.
  const Case cases[] = {
      {"POST", "/api/orders", O::Found, "post_orders", "", {}},
      {"GET", "/api/orders/abc", O::Found, "get_order", "", {{"id", "abc"}}},
      {"HEAD", "/api/orders/abc", O::Found, "get_order", "", {{"id", "abc"}}},
      {"PATCH", "/api/orders/abc", O::Found, "patch_order", "", {{"id", "abc"}}},
      {"POST", "/api/orders/o1/payments/p2/refund", O::Found, "refund", "", {{"id", "o1"}, {"payment_id", "p2"}}},
      {"POST", "/api/staff/clock", O::Found, "post_staff_clock", "", {}},
      {"GET", "/api/staff/clock", O::MethodNotAllowed, "", "POST", {}},
      {"PATCH", "/api/staff/clock", O::MethodNotAllowed, "", "POST", {}},
      {"GET", "/api/staff/someone", O::Found, "get_staff_user", "", {{"id", "someone"}}},
      {"POST", "/api/staff/someone", O::MethodNotAllowed, "", "GET,HEAD,PATCH,DELETE", {}},
      {"POST", "/api/staff/password/change", O::Found, "post_staff_password_change", "", {}},
      {"GET", "/api/bookings/lookup", O::Found, "get_bookings_lookup", "", {}},
      {"PATCH", "/api/bookings/lookup", O::MethodNotAllowed, "", "GET,HEAD", {}},
      {"PATCH", "/api/bookings/b1", O::Found, "patch_booking", "", {{"id", "b1"}}},
      {"DELETE", "/api/orders", O::MethodNotAllowed, "", "POST", {}},
      {"OPTIONS", "/api/orders", O::MethodNotAllowed, "", "POST", {}},
      {"get", "/api/staff", O::MethodNotAllowed, "", "GET,HEAD", {}},
      {"GET", "/api/orders/", O::NoRoute, "", "", {}},
      {"POST", "/api/orders/", O::NoRoute, "", "", {}},
      {"GET", "/API/orders/x", O::NoRoute, "", "", {}},
      {"GET", "/api/orders//", O::NoRoute, "", "", {}},
      {"GET", "/api//orders", O::NoRoute, "", "", {}},
      {"POST", "/api/orders/x/unknown", O::NoRoute, "", "", {}},
      {"GET", "/api/unknown", O::NoRoute, "", "", {}},
      {"GET", "/", O::NoRoute, "", "", {}},
      {"GET", "", O::NoRoute, "", "", {}},
      {"GET", "api/staff", O::NoRoute, "", "", {}},
  };
  RouteTable table = sample_table();
  for (const auto& c : cases) {
    // Tags each failure with its method and path, since all cases share one loop.
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    RouteMatch m = table.match(c.method, c.path);
    EXPECT_EQ(m.outcome, c.outcome);
    // The handler and params are compared only for Found and the Allow list only for
    // MethodNotAllowed; NoRoute cases check the outcome alone.
    if (c.outcome == O::Found) {
      EXPECT_EQ(run(m), c.handler);
      EXPECT_EQ(m.params, c.params);
    }
    if (c.outcome == O::MethodNotAllowed) {
      EXPECT_EQ(m.allow, c.allow);
    }
  }
}

// The parameter route is registered first, yet matching still prefers a literal segment at each
// depth. For /api/x/lit/z the literal lit is taken at depth three and {id} then takes z.
// /api/x/other/y has no literal at that depth and falls to the first route.
TEST(RouteTableTest, LiteralWinsWhateverTheRegistrationOrder) {
  RouteTable t;
  t.get("/api/x/{id}/y", [](const ApiState&, const HttpRequest&) { return named("param"); });
  t.get("/api/x/lit/{id}", [](const ApiState&, const HttpRequest&) { return named("literal-first"); });
  t.get("/api/x/lit/y", [](const ApiState&, const HttpRequest&) { return named("all-literal"); });
  EXPECT_EQ(run(t.match("GET", "/api/x/lit/y")), "all-literal");
  EXPECT_EQ(run(t.match("GET", "/api/x/lit/z")), "literal-first");
  EXPECT_EQ(run(t.match("GET", "/api/x/other/y")), "param");
}

// A method-path pair may be registered once; the same path under another method is a separate
// route. Trailing slashes, a missing leading slash, an empty {} name, a parameter mixed with
// literal text in one segment, and the OPTIONS method are refused with logic_error. The counts of
// 2 routes on 1 path show that refused adds leave nothing behind.
TEST(RouteTableTest, RefusesDuplicateAndMalformedRoutes) {
  RouteTable t;
  auto h = [](const ApiState&, const HttpRequest&) { return named("x"); };
  t.get("/api/a", h);
  EXPECT_THROW(t.get("/api/a", h), std::logic_error);
  EXPECT_NO_THROW(t.post("/api/a", h));
  EXPECT_THROW(t.get("/api/b/", h), std::logic_error);
  EXPECT_THROW(t.get("api/b", h), std::logic_error);
  EXPECT_THROW(t.get("/api/{}", h), std::logic_error);
  EXPECT_THROW(t.get("/api/x{id}", h), std::logic_error);
  EXPECT_THROW(t.add("OPTIONS", "/api/c", h), std::logic_error);
  EXPECT_EQ(t.route_count(), 2u);
  EXPECT_EQ(t.path_count(), 1u);
}

// One extraction scenario: the route's Extraction, the request header and query, the raw body, and
// the expected rejection status with the start of its text.
struct ExtractionCase {
  const char* name;
  Extraction extraction;
  std::string content_type;
  std::string query;
  std::string body;
  int status;  // 0: the handler may run
  std::string text;
};

TEST(ExtractRequestTest, RejectsWithThePlainTexts) {
  // Shape validator: returns a message for a non-object body or a missing or non-string name, and
  // nullopt when the body fits.
  auto needs_name = [](const nlohmann::json& b) -> std::optional<std::string> {
    if (!b.is_object() || !b.contains("name") || !b["name"].is_string()) return "missing field `name`";
    return std::nullopt;
  };
  auto needs_date = [](const std::map<std::string, std::string>& q) -> std::optional<std::string> {
    if (!q.count("date")) return "missing field `date`";
    return std::nullopt;
  };
  // The content type check ignores case and parameters and accepts a +json suffix, but not a
  // longer subtype like jsonx; a missing type gives 415. Unparsable or empty JSON gives 400, and
  // only the fixed prefix of that message is compared. A shape error gives 422 carrying the
  // validator's text, and a failing query validator gives 400. A default Extraction ignores the
  // body, so garbage passes.
  const ExtractionCase cases[] = {
      {"no body wanted", {}, "", "", "garbage", 0, ""},
      {"json ok", json_body(), "application/json", "", "{\"a\":1}", 0, ""},
      {"json with charset", json_body(), "application/json; charset=utf-8", "", "[1]", 0, ""},
      {"json suffix type", json_body(), "application/problem+json", "", "1", 0, ""},
      {"upper-case type", json_body(), "Application/JSON", "", "{}", 0, ""},
      {"text/plain", json_body(), "text/plain", "", "{}", 415, "Expected request with `Content-Type: application/json`"},
      {"no content type", json_body(), "", "", "{}", 415, "Expected request with `Content-Type: application/json`"},
      {"json-ish type", json_body(), "application/jsonx", "", "{}", 415,
       "Expected request with `Content-Type: application/json`"},
      {"bad json", json_body(), "application/json", "", "{\"a\":", 400, "Failed to parse the request body as JSON: "},
      {"empty json", json_body(), "application/json", "", "", 400, "Failed to parse the request body as JSON: "},
      {"shape ok", json_body(needs_name), "application/json", "", "{\"name\":\"x\"}", 0, ""},
      {"shape wrong", json_body(needs_name), "application/json", "", "{\"name\":1}", 422,
       "Failed to deserialize the JSON body into the target type: missing field `name`"},
      {"query ok", query(needs_date), "", "date=2024-01-01", "", 0, ""},
      {"query wrong", query(needs_date), "", "day=1", "", 400, "Failed to deserialize query string: missing field `date`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Route route;
    route.extraction = c.extraction;
    HttpRequest req;
    req.query = c.query;
    // The header is added only when the case has one, so the no content type case sends no
    // Content-Type at all.
    if (!c.content_type.empty()) req.headers.emplace_back("Content-Type", c.content_type);
    auto rejection = extract_request(route, req, c.body);
    if (c.status == 0) {
      EXPECT_FALSE(rejection.has_value());
    } else {
      ASSERT_TRUE(rejection.has_value());
      EXPECT_EQ(rejection->status, c.status);
      EXPECT_EQ(rejection->content_type, "text/plain; charset=utf-8");
      // starts_with, because the JSON parse rejections append the parser's own detail after the
      // fixed text.
      EXPECT_TRUE(rejection->body.starts_with(c.text)) << rejection->body;
    }
  }
}

// Even a default Route decodes params and the query into the request passed in. In the query, +
// becomes a space, a key with no = or an empty value maps to an empty string, a repeated key keeps
// its last value (x=2), and an invalid escape like %zz is kept as written. A param of %FF, which
// is not valid UTF-8 once decoded, is rejected with 400 instead.
TEST(ExtractRequestTest, DecodesParamsAndQuery) {
  Route route;
  HttpRequest req;
  req.params = {{"id", "a%20b%C3%A7"}};
  req.query = "q=caf%C3%A9+com+leite&empty=&flag&x=1&x=2&bad=%zz";
  ASSERT_FALSE(extract_request(route, req, "").has_value());
  EXPECT_EQ(req.params["id"], "a bç");
  EXPECT_EQ(req.query_params["q"], "café com leite");
  EXPECT_EQ(req.query_params["empty"], "");
  EXPECT_EQ(req.query_params["flag"], "");
  EXPECT_EQ(req.query_params["x"], "2");
  EXPECT_EQ(req.query_params["bad"], "%zz");

  HttpRequest bad;
  bad.params = {{"id", "%FF"}};
  auto rejection = extract_request(route, bad, "");
  ASSERT_TRUE(rejection.has_value());
  EXPECT_EQ(rejection->status, 400);
}

// Header lookup ignores name case and returns an empty string when the header is absent. json()
// writes compact output: nlohmann::json keeps object keys sorted, so engine comes before status,
// while ordered_json keeps insertion order. An invalid UTF-8 byte is written as U+FFFD (EF BF BD)
// rather than failing, and empty() sets no content type.
TEST(HttpTypesTest, HeadersAreCaseInsensitiveAndJsonIsCompact) {
  HttpRequest req;
  req.headers = {{"Content-Type", "application/json"}};
  EXPECT_EQ(req.header("content-type"), "application/json");
  EXPECT_EQ(req.header("accept"), "");

  nlohmann::json map = {{"status", "ok"}, {"engine", "x"}};
  EXPECT_EQ(HttpResponse::json(200, map).body, R"({"engine":"x","status":"ok"})");
  nlohmann::ordered_json ordered;
  ordered["status"] = "ok";
  ordered["engine"] = "x";
  EXPECT_EQ(HttpResponse::json(200, ordered).body, R"({"status":"ok","engine":"x"})");
  nlohmann::json broken = std::string("a\xff");
  EXPECT_EQ(HttpResponse::json(200, broken).body, "\"a\xEF\xBF\xBD\"");
  EXPECT_EQ(HttpResponse::empty(204).content_type, "");
}

}  // namespace
}  // namespace kv
