// RouteTable: the local API's routes and how a request finds its handler.
//
// A route is a method, a path pattern, the extraction the frame performs
// before the handler runs, and the handler. Patterns are absolute paths whose
// segments are literal or "{name}" (one non-empty segment, handed over as
// params["name"]). Matching is exact: no trailing "/", no case folding, no
// empty segments. When several patterns match, the most literal one wins
// segment by segment, so POST /api/staff/clock never reaches
// /api/staff/{id}; the method is looked up on the winning path only.
//
// Handlers are synchronous; the frame never runs them on an I/O thread, and
// each receives its own copy of ApiState. Where a handler runs is its
// route's lane, so that nothing waits behind what it does not need:
// - Lane::Store (the usual case for a handler that writes:
//   run_write_operation) runs on the store lane, a queue of its own: it may
//   wait for the store's write lock there, and static files, status reads
//   and pure reads never wait behind it. Its body should only touch the
//   store: no remote call, no sleeping, no printer.
// - Lane::Read, for a handler that only reads the store
//   (run_read_operation, LocalDb::read): runs on the readers' lane, one
//   read-only connection per thread, side by side with the writes and with
//   each other.
// - Lane::Remote, for a handler that calls the remote service: runs on the
//   remote lane, sized for calls that block on the network, side by side
//   with other remote calls and without the sync permit. When its
//   operation runs a sync cycle before the call (`sync_first`) or before
//   answering (`sync_before_answer`), the frame awaits the sync permit
//   without holding a thread and runs `sync_cycle` with it, then lets the
//   permit go.
// - Lane::Sync, for a handler that runs a sync cycle: the frame first awaits
//   the sync permit without holding a thread, then runs it on the remote lane
//   holding the permit (run_sync_cycle inside takes it again at no cost).
// - `blocking = false` only for handlers that answer at once without waiting
//   for anything (they run inline).
// Request bodies are parsed on the worker pool before the handler runs. A
// subsystem adds its routes through one function of its own,
// `void register_<name>_routes(RouteTable&)`, which the start-up calls while
// building the router.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/server/api_state.h"
#include "shell/server/http_types.h"

namespace kv {

inline constexpr std::size_t kMaxRequestBodyBytes = 2 * 1024 * 1024;

using Handler = std::function<HttpResponse(const ApiState&, const HttpRequest&)>;
// A shape check: nothing when the value fits, else the description that
// follows the rejection's fixed text.
using BodyCheck = std::function<std::optional<std::string>(const nlohmann::json& body)>;
using QueryCheck = std::function<std::optional<std::string>(const std::map<std::string, std::string>& query)>;

// What the frame extracts before the handler runs. The query string is always
// decoded into HttpRequest::query_params; `query_check` may refuse it (400).
// With `json_body` the body must carry a JSON content type (else 415), parse
// as JSON (else 400) and pass `body_check` (else 422).
struct Extraction {
  bool json_body = false;
  BodyCheck body_check;
  QueryCheck query_check;
};

// A JSON body, optionally shape-checked.
inline Extraction json_body(BodyCheck check = {}) { return Extraction{true, std::move(check), {}}; }
// A query string checked by `check`.
inline Extraction query(QueryCheck check) { return Extraction{false, {}, std::move(check)}; }

// Admission: an optional pacing of a route's requests, asked before its
// handler runs (the staff sign-in paces repeated failures with it).
//
// The frame calls the admission with the extracted request and a `granted`
// callback. The admission calls `granted` exactly once, at once or later and
// from any thread, with the request's ticket. `granted` only hands it on and
// never blocks; it answers false when the request was dropped meanwhile
// (the server is stopping): the ticket is then dropped unused and the
// admission passes the turn on by itself. When `granted` answers true, the
// frame waits until `not_before` without holding a thread, runs the handler
// and then calls the ticket's `done` exactly once with the answer, or with
// none when the handler never ran.
struct AdmissionTicket {
  std::chrono::steady_clock::time_point not_before{};
  std::function<void(const HttpResponse* answer)> done;  // may be empty
};
using AdmissionGranted = std::function<bool(AdmissionTicket ticket)>;
using Admission = std::function<void(const HttpRequest& request, AdmissionGranted granted)>;

// Where the frame runs a blocking handler (see above).
enum class Lane { Store, Read, Remote, Sync };

enum class RouteKind {
  Handler,      // a plain request and answer
  EventStream,  // GET /api/realtime: served by the frame as server-sent events
};

struct Route {
  std::string method;  // upper case: GET, POST, PATCH, DELETE, PUT
  std::string pattern;
  Extraction extraction{};
  Handler handler;
  RouteKind kind = RouteKind::Handler;
  // False only for trivial handlers that never block (they then run inline
  // on the I/O thread).
  bool blocking = true;
  Lane lane = Lane::Store;
  // Lane::Remote only: the sync cycle such a handler's operation runs
  // before or after its remote call, each time with the sync permit held
  // for the cycle alone, so the remote call never holds it.
  // - `sync_first`: whether a cycle runs before the handler (asked on the
  //   remote lane; true to run it);
  // - `sync_before_answer`: whether the handler's answer waits for a cycle
  //   before it is sent (true for that answer);
  // - `sync_cycle`: the cycle itself.
  std::function<bool(const ApiState&)> sync_first = nullptr;
  std::function<bool(const HttpResponse& answer)> sync_before_answer = nullptr;
  std::function<void(const ApiState&)> sync_cycle = nullptr;
  // Optional pacing awaited before the handler runs (see Admission).
  Admission admission = nullptr;
};

struct RouteMatch {
  enum class Outcome { Found, MethodNotAllowed, NoRoute };
  Outcome outcome = Outcome::NoRoute;
  const Route* route = nullptr;
  std::map<std::string, std::string> params;
  std::string allow;  // for MethodNotAllowed: the path's methods, e.g. "GET,HEAD,PATCH"
};

class RouteTable {
 public:
  // Adds a route; a second route with the same method and pattern, or a
  // malformed pattern, is a programming error (std::logic_error).
  RouteTable& add(Route route);
  RouteTable& add(std::string method, std::string pattern, Handler handler, Extraction extraction = {});
  RouteTable& get(std::string pattern, Handler handler, Extraction extraction = {});
  RouteTable& post(std::string pattern, Handler handler, Extraction extraction = {});
  RouteTable& patch(std::string pattern, Handler handler, Extraction extraction = {});
  RouteTable& del(std::string pattern, Handler handler, Extraction extraction = {});
  RouteTable& put(std::string pattern, Handler handler, Extraction extraction = {});
  // A GET route whose handler only reads the store (Lane::Read).
  RouteTable& read(std::string pattern, Handler handler, Extraction extraction = {});
  // A GET route served as a server-sent event stream of the hub.
  RouteTable& add_event_stream(std::string pattern);

  // Finds the route of `method` on `path` (HEAD is looked up as GET).
  // OPTIONS and unknown methods are never routed.
  RouteMatch match(std::string_view method, std::string_view path) const;

  std::size_t route_count() const;
  std::size_t path_count() const { return paths_.size(); }

 private:
  struct PathEntry {
    std::string pattern;
    std::vector<std::string> segments;
    std::vector<Route> routes;  // in registration order
  };
  std::vector<PathEntry> paths_;
};

// Runs the route's extraction on `request` (whose method, path, query,
// headers and params are set): fills query_params and, for a JSON route,
// body. Gives the router's plain-text rejection, or nothing when the handler
// may run.
std::optional<HttpResponse> extract_request(const Route& route, HttpRequest& request, std::string_view raw_body);

// Decodes a query string ("a=1&b=x%20y"): "+" is a blank, percent escapes
// are decoded (a malformed one is kept as written), invalid UTF-8 is
// replaced; a repeated name keeps its last value.
std::map<std::string, std::string> parse_query_string(std::string_view query);

// Whether a Content-Type value names JSON (application/json or
// application/<anything>+json, parameters ignored, case-insensitive).
bool is_json_content_type(std::string_view content_type);

}  // namespace kv
