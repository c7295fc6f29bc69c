/*
 * Matches request paths against registered patterns and prepares requests for their handlers.
 * RouteTable keeps one PathEntry per pattern text, holding the split segments and at most one
 * route per method; add refuses unknown methods, malformed patterns and duplicates by throwing.
 * match picks the fitting entry, preferring literal segments, and reports either the route or
 * MethodNotAllowed with an Allow list. extract_request then decodes path parameters, parses the
 * query and, when the route wants JSON, checks the content type, depth, syntax and shape in that
 * order. run_steps_here drives a stepped handler to its answer on the calling thread.
 */
#include "shell/server/router.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "shell/server/api_error.h"
#include "store/bounded_json.h"
#include "store/unicode_text.h"

namespace kv {

namespace {

// Drops the leading slash and splits at every slash, keeping empty segments: "/a//b/" gives
// ["a","","b",""] and "/" gives [""]. A path without a leading slash gives no segments, which
// match treats as no route.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  if (path.empty() || path.front() != '/') return out;
  path.remove_prefix(1);
  for (;;) {
    auto slash = path.find('/');
    out.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// A parameter needs at least one character between the braces, so "{}" is not a parameter, and add
// refuses it because it holds a brace.
bool is_param(std::string_view seg) { return seg.size() >= 3 && seg.front() == '{' && seg.back() == '}'; }

// HEAD is not accepted here; match serves it with the GET route.
bool known_method(std::string_view m) {
  return m == "GET" || m == "POST" || m == "PATCH" || m == "DELETE" || m == "PUT";
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Query decoding: '+' becomes a space and a %XX with two hex digits becomes that byte. A '%'
// without two hex digits after it stays literal, so "a%2" stays "a%2" and "%41b" gives "Ab".
std::string decode_component(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // Invalid UTF-8 is replaced the way the JSON writer does it.
  auto written = nlohmann::json(out).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Parsing the dumped string back gives the cleaned text without the JSON quotes and escapes.
  return nlohmann::json::parse(written).get<std::string>();
}

// nlohmann's messages begin with "[json.exception.parse_error.101] "; the
// description keeps what follows.
std::string describe(const std::exception& e) {
  std::string_view w = e.what();
  if (!w.empty() && w.front() == '[') {
    auto close = w.find("] ");
    if (close != std::string_view::npos) w.remove_prefix(close + 2);
  }
  return std::string(w);
}

}  // namespace

// Every segment must be non-empty, and a segment holding '{' must be a whole parameter: "/a/{id}"
// passes, while "/a/x{id}" and "/a/" throw logic_error.
RouteTable& RouteTable::add(Route route) {
  if (!known_method(route.method)) throw std::logic_error("unsupported route method " + route.method);
  auto segments = split_path(route.pattern);
  if (segments.empty()) throw std::logic_error("malformed route pattern " + route.pattern);
  for (const auto& seg : segments)
    if (seg.empty() || (seg.find('{') != std::string::npos && !is_param(seg)))
      throw std::logic_error("malformed route pattern " + route.pattern);
  // Routes with the same pattern text share one PathEntry. Patterns that differ only in parameter
  // names, such as "/a/{id}" and "/a/{key}", get separate entries.
  auto it = std::find_if(paths_.begin(), paths_.end(), [&](const PathEntry& p) { return p.pattern == route.pattern; });
  if (it == paths_.end()) {
    paths_.push_back(PathEntry{route.pattern, std::move(segments), {}});
    it = std::prev(paths_.end());
  }
  for (const auto& r : it->routes)
    if (r.method == route.method) throw std::logic_error("duplicate route " + route.method + " " + route.pattern);
  it->routes.push_back(std::move(route));
  return *this;
}

RouteTable& RouteTable::add(std::string method, std::string pattern, Handler handler, Extraction extraction) {
  Route r;
  r.method = std::move(method);
  r.pattern = std::move(pattern);
  r.handler = std::move(handler);
  r.extraction = std::move(extraction);
  return add(std::move(r));
}

RouteTable& RouteTable::get(std::string p, Handler h, Extraction e) { return add("GET", std::move(p), std::move(h), std::move(e)); }
RouteTable& RouteTable::post(std::string p, Handler h, Extraction e) { return add("POST", std::move(p), std::move(h), std::move(e)); }
RouteTable& RouteTable::patch(std::string p, Handler h, Extraction e) { return add("PATCH", std::move(p), std::move(h), std::move(e)); }
RouteTable& RouteTable::del(std::string p, Handler h, Extraction e) { return add("DELETE", std::move(p), std::move(h), std::move(e)); }
RouteTable& RouteTable::put(std::string p, Handler h, Extraction e) { return add("PUT", std::move(p), std::move(h), std::move(e)); }
RouteTable& RouteTable::read(std::string p, Handler h, Extraction e) {
  return add(Route{.method = "GET", .pattern = std::move(p), .extraction = std::move(e), .handler = std::move(h),
                   .lane = Lane::Read});
}

RouteTable& RouteTable::stepped(std::string m, std::string p, Handler h, Extraction e) {
  return add(Route{.method = std::move(m), .pattern = std::move(p), .extraction = std::move(e), .handler = std::move(h),
                   .blocking = false});
}

RouteTable& RouteTable::report(std::string p, Handler h, Extraction e) {
  return add(Route{.method = "GET", .pattern = std::move(p), .extraction = std::move(e), .handler = std::move(h),
                   .lane = Lane::Report});
}

RouteTable& RouteTable::add_event_stream(std::string pattern) {
  Route r;
  r.method = "GET";
  r.pattern = std::move(pattern);
  r.kind = RouteKind::EventStream;
  r.blocking = false;
  return add(std::move(r));
}

std::size_t RouteTable::route_count() const {
  std::size_t n = 0;
  for (const auto& p : paths_) n += p.routes.size();
  return n;
}

// Only entries with the same segment count are tried. A parameter fits any non-empty segment, and
// a literal must be equal.
RouteMatch RouteTable::match(std::string_view method, std::string_view path) const {
  RouteMatch result;
  auto segments = split_path(path);
  if (segments.empty()) return result;

  const PathEntry* best = nullptr;
  for (const auto& entry : paths_) {
    if (entry.segments.size() != segments.size()) continue;
    bool fits = true;
    for (std::size_t i = 0; i < segments.size() && fits; ++i) {
      const auto& pat = entry.segments[i];
      fits = is_param(pat) ? !segments[i].empty() : pat == segments[i];
    }
    if (!fits) continue;
    if (!best) {
      best = &entry;
      continue;
    }
    // The first segment where the two differ in kind decides: literal wins.
    for (std::size_t i = 0; i < segments.size(); ++i) {
      bool a = is_param(entry.segments[i]), b = is_param(best->segments[i]);
      if (a != b) {
        if (!a) best = &entry;
        break;
      }
    }
  }
  if (!best) return result;

  // Braces are stripped from the name, so "{id}" against "42" stores params["id"] = "42". Values
  // are still percent-encoded at this point; extract_request decodes them.
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& pat = best->segments[i];
    if (is_param(pat)) result.params[pat.substr(1, pat.size() - 2)] = segments[i];
  }
  // HEAD is looked up as GET; the frame then drops the body.
  std::string_view wanted = method == "HEAD" ? std::string_view("GET") : method;
  for (const auto& r : best->routes) {
    if (r.method == wanted) {
      result.outcome = RouteMatch::Outcome::Found;
      result.route = &r;
      return result;
    }
  }
  // No handler runs, so the parameters are cleared. Allow lists the entry's methods in
  // registration order, each GET followed by HEAD, for example "GET,HEAD,DELETE".
  result.params.clear();
  result.outcome = RouteMatch::Outcome::MethodNotAllowed;
  for (const auto& r : best->routes) {
    if (!result.allow.empty()) result.allow += ",";
    result.allow += r.method;
    if (r.method == "GET") result.allow += ",HEAD";
  }
  return result;
}

// Empty pairs from "&&" are skipped, a name without '=' gets an empty value, and a repeated name
// keeps its last value: "a=1&a=2&b" gives a="2" and b="".
std::map<std::string, std::string> parse_query_string(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string name = decode_component(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : decode_component(pair.substr(eq + 1));
    out[std::move(name)] = std::move(value);
  }
  return out;
}

// Case and anything after ';' are ignored. Besides application/json, any application/<x>+json with
// a non-empty x passes: "Application/Problem+JSON; charset=utf-8" is accepted, "application/+json"
// is not.
bool is_json_content_type(std::string_view content_type) {
  std::string mime = lower(trim(content_type.substr(0, content_type.find(';'))));
  if (mime == "application/json") return true;
  if (!mime.starts_with("application/")) return false;
  return mime.size() > std::string_view("application/+json").size() && mime.ends_with("+json");
}

// Returns nothing when the handler may run, else the error answer to send. The request is filled
// in place with decoded params, query_params and, for JSON routes, body.
std::optional<HttpResponse> extract_request(const Route& route, HttpRequest& request, std::string_view raw_body) {
  // Path parameters arrive percent-encoded; the handler gets the decoded text.
  for (auto& [name, value] : request.params) {
    std::string decoded;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '%' && i + 2 < value.size() && hex_value(value[i + 1]) >= 0 && hex_value(value[i + 2]) >= 0) {
        decoded.push_back(static_cast<char>(hex_value(value[i + 1]) * 16 + hex_value(value[i + 2])));
        i += 2;
      } else {
        decoded.push_back(value[i]);
      }
    }
    if (!valid_utf8(decoded))
      return HttpResponse::text(400, "Invalid URL: Cannot parse `" + value + "` to a UTF-8 string");
    value = std::move(decoded);
  }
  request.query_params = parse_query_string(request.query);
  if (route.extraction.query_check) {
    if (auto bad = route.extraction.query_check(request.query_params))
      return HttpResponse::text(400, "Failed to deserialize query string: " + *bad);
  }
  // A route without a JSON body skips every body check, whatever the content type.
  if (!route.extraction.json_body) return std::nullopt;

  if (!is_json_content_type(request.header("content-type")))
    return HttpResponse::text(415, "Expected request with `Content-Type: application/json`");
  // The depth is checked on the raw text first, so the parser only sees bodies within
  // kMaxJsonDepth levels.
  if (!json_within_depth(raw_body))
    return HttpResponse::text(400, "Failed to parse the request body as JSON: nesting deeper than " +
                                       std::to_string(kMaxJsonDepth) + " levels");
  try {
    request.body = nlohmann::json::parse(raw_body.begin(), raw_body.end());
  } catch (const std::exception& e) {
    return HttpResponse::text(400, "Failed to parse the request body as JSON: " + describe(e));
  }
  // body_check runs only on syntactically valid JSON, which is why a shape failure answers 422
  // while a syntax failure answers 400.
  if (route.extraction.body_check) {
    if (auto bad = route.extraction.body_check(request.body))
      return HttpResponse::text(422, "Failed to deserialize the JSON body into the target type: " + *bad);
  }
  return std::nullopt;
}

// 503 with Retry-After of one second.
HttpResponse lane_busy_answer() {
  HttpResponse answer = api_error(503, "Servidor local ocupado. Tente novamente em instantes.");
  answer.headers.emplace_back("Retry-After", "1");
  return answer;
}

// Calls each step's next until a step carries an answer, then runs its background job, if any, on
// this same thread before returning the answer.
HttpResponse run_steps_here(const Handler& handler, const ApiState& state, const HttpRequest& request) {
  Step step = handler(state, request);
  while (!step.answer) {
    auto next = std::move(step.next);
    step = next();
  }
  if (step.background && step.background->run) step.background->run();
  return std::move(*step.answer);
}

}  // namespace kv
