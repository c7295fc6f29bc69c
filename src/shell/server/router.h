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
// Handlers are synchronous; the frame never runs them on an I/O thread
// (unless they never block), and each receives its own copy of ApiState.
// Where a handler runs is its route's lane, so that nothing waits behind
// what it does not need:
// - Lane::Store (the usual case for a handler that writes:
//   run_write_operation) runs on the store lane, one thread: it may wait for
//   the store's write lock there, and static files, status reads and pure
//   reads never wait behind it. Its body should only touch the store: no
//   remote call, no sleeping, no printer, no password hash.
// - Lane::Read, for a handler that only reads the store
//   (run_read_operation, LocalDb::read): the till's readers' lane, one
//   read-only connection per thread, side by side with the writes and with
//   each other.
// - Lane::Report, for the reports (cashier summary, finance report, staff
//   statistics, a many-day agenda): a lane and read-only connections of
//   their own (its threads read on LocalDb's report connections), so that
//   the till's reads never queue behind a report.
// - Lane::Remote, for a handler that calls the remote service: each call on
//   a thread of its own (up to a bound, with waiting places beyond it), side
//   by side with the others and without the sync permit. When its operation runs a sync cycle before the
//   call (`sync_first`) or before answering (`sync_before_answer`), the frame
//   awaits the sync permit without holding a thread and runs `sync_cycle`
//   with it on the sync lane, then lets the permit go.
// - Lane::Sync, for a handler that runs a sync cycle: the frame first awaits
//   the sync permit without holding a thread, then runs it on the sync lane,
//   whose one thread serves only the permit's holder (run_sync_cycle inside
//   takes the permit again at no cost).
// - Lane::Password, for password hashes and checks: a few threads of their
//   own (at most half the cores), so that a flood of sign-ins slows only
//   sign-ins and never the store.
// - Lane::UnknownUser, for the checks of sign-ins whose username has no
//   account on this store (checked all the same, so that both cost alike):
//   threads and places of their own (at most a quarter of the cores), so
//   that made-up names never take the places of the staff's own sign-ins.
// - `blocking = false` (RouteTable::stepped) only for handlers that answer at once without waiting
//   for anything (they run inline).
// A handler may answer at once or hand the rest of its work to another lane
// as a Step (a read, then a password check, then a write): the frame runs
// each step on its lane in turn, awaiting each without holding a thread.
//
// Every lane is bounded: a step offered to a full lane is answered at once
// with its `busy` answer (503 "Servidor local ocupado..." unless the step
// names another) and never runs.
//
// A client that ends its side of the connection after its request (an end
// of stream) may still be reading: a reader cannot tell a half-close from a
// close. So an end of stream calls nothing off: every step is run and
// answered, and a step that ran is always answered (writing to a peer that
// really left simply fails). Only a step marked `drop_on_close` (work that
// has not started and has no effect when dropped: a password check still
// waiting for a checker, a remote lookup) is then dropped unrun, or, when
// its client has ended its side before it was offered to its lane, run
// only on a thread free at once; a dropped step is answered all the same
// (nothing ran) and the requests the client sent behind it are served. A
// client whose connection is reset is gone: a step still waiting for its lane is
// dropped unrun (what it captured is released) and the connection ends
// without an answer; the frame also raises ApiState::client_gone for a
// handler that is already running. A sync cycle that an answer waits for
// (`sync_before_answer`) is the program's work: it runs whatever the client
// does.
// Request bodies are parsed before the handler runs. A subsystem adds its
// routes through one function of its own,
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

struct Step;
using Handler = std::function<Step(const ApiState&, const HttpRequest&)>;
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

// Where the frame runs a blocking handler or step (see above).
enum class Lane { Store, Read, Report, Remote, Sync, Password, UnknownUser };

// Work an answer starts and does not wait for (the sign-in's forwarding to
// the remote service). The frame queues it on its lane as the answer goes,
// with no client to watch: it waits for a place there at most `wait_limit`.
// One that finds no place in time, or finds the lane's waiting places full,
// never runs, and `dropped` runs instead.
struct Background {
  Lane lane = Lane::Remote;
  std::function<void()> run;
  std::chrono::milliseconds wait_limit{0};
  std::function<void()> dropped;
};

// What a handler (or one of its steps) gives back: the answer, or the rest
// of its work to run on another lane. A step's function owns what it needs
// (copies, not references into the request): it runs later on another
// thread, or never when its client has gone or its lane is full.
struct Step {
  // Implicit, so that a handler may simply return its answer.
  Step(HttpResponse answer) : answer(std::move(answer)) {}  // NOLINT(google-explicit-constructor)

  // The next step on `lane`; `busy` is answered when that lane is full.
  static Step then(Lane lane, std::function<Step()> next, std::optional<HttpResponse> busy = std::nullopt) {
    Step s(HttpResponse{});
    s.answer.reset();
    s.lane = lane;
    s.next = std::move(next);
    s.busy = std::move(busy);
    return s;
  }

  // Work that has not started and has no effect when dropped: dropped unrun
  // as soon as its client ends its side of the connection while it waits
  // for a thread (see above); `instead` is then answered when given, else
  // the step's busy answer.
  Step& drop_on_close(std::optional<HttpResponse> instead = std::nullopt) & {
    droppable = true;
    dropped_answer = std::move(instead);
    return *this;
  }
  Step&& drop_on_close(std::optional<HttpResponse> instead = std::nullopt) && {
    return std::move(drop_on_close(std::move(instead)));
  }
  // Runs only when a thread of its lane is free at once: it never waits for
  // a place, its busy answer is given instead.
  Step& only_if_free() & {
    waits_for_place = false;
    return *this;
  }
  Step&& only_if_free() && { return std::move(only_if_free()); }
  // An answer that starts work it does not wait for.
  Step& with_background(Background work) & {
    background = std::move(work);
    return *this;
  }
  Step&& with_background(Background work) && { return std::move(with_background(std::move(work))); }

  std::optional<HttpResponse> answer;
  Lane lane = Lane::Store;
  std::function<Step()> next;
  std::optional<HttpResponse> busy;
  bool droppable = false;
  std::optional<HttpResponse> dropped_answer;
  bool waits_for_place = true;
  std::optional<Background> background;  // with an answer only
};

// The answer the frame gives when a step's lane is full: 503 with the
// local server's "busy" text and Retry-After: 1.
HttpResponse lane_busy_answer();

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
  // A GET route whose handler reads a report (Lane::Report).
  RouteTable& report(std::string pattern, Handler handler, Extraction extraction = {});
  // A route whose handler never blocks: it answers at once or hands its
  // work on in steps (blocking = false).
  RouteTable& stepped(std::string method, std::string pattern, Handler handler, Extraction extraction = {});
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

// Runs a handler and every step it hands on, one after the other on the
// calling thread, then the answer's background work, and gives the final
// answer: for tests and benchmarks that call a route without the server (the
// lanes are the server's business).
HttpResponse run_steps_here(const Handler& handler, const ApiState& state, const HttpRequest& request);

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
