// The only translation unit that speaks Boost.Beast: keep it that way, every
// other unit of the local API works on the plain HttpRequest/HttpResponse.
#include <utility>

#include "shell/server/local_server.h"

#include <boost/asio.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "shell/realtime/realtime_hub.h"
#include "shell/server/api_error.h"
#include "shell/server/host_check.h"
#include "shell/server/static_ui.h"
#include "store/clock.h"
#include "sync/sync_state.h"

namespace kv {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

namespace {

constexpr auto kIdleKeepAlive = std::chrono::seconds(120);
constexpr auto kWriteTimeout = std::chrono::seconds(30);
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);
// Threads of the remote lane: remote calls block a thread for up to their
// time limit (12 s; 25 s for a refund), and they run side by side.
constexpr int kRemoteLaneThreads = 32;

struct Watchdog;

// A handler's result, computed away from the I/O threads.
HttpResponse call_guarded(const std::function<HttpResponse()>& fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    return api_error(500, std::string("Erro interno do servidor local: ") + e.what());
  } catch (...) {
    return api_error(500, "Erro interno do servidor local");
  }
}

// A route's admission ticket while the frame holds it: `done` is told exactly
// once, with the handler's answer, or with none when the request goes away
// before its handler has run.
struct AdmissionTurn {
  explicit AdmissionTurn(AdmissionTicket t) : ticket(std::move(t)) {}
  AdmissionTurn(const AdmissionTurn&) = delete;
  AdmissionTurn& operator=(const AdmissionTurn&) = delete;
  ~AdmissionTurn() { finish(nullptr); }
  void finish(const HttpResponse* answer) {
    auto done = std::move(ticket.done);
    ticket.done = nullptr;
    if (done) done(answer);
  }
  AdmissionTicket ticket;
};

// A value that a callback hands, from any thread, to a coroutine waiting on
// its connection's strand (a granted sync permit, an admission turn). The
// timer lives in the waiting coroutine and is only touched through the
// strand; it is cleared when the coroutine goes away, and from then on the
// value stays with whoever offers it.
template <class T>
struct Handoff {
  std::mutex m;
  std::optional<T> value;
  asio::steady_timer* timer = nullptr;
};

// Waits, without holding a thread, for the value that `ask`'s callback
// offers (`ask` is taken by value: the coroutine starts after the caller's
// temporaries are gone). The callback takes the value (and answers true) only while the
// coroutine waits; otherwise it answers false and leaves the value with the
// caller. T's destructor gives back a value offered but never taken.
template <class T>
awaitable<T> await_handoff(asio::any_io_executor strand, std::function<void(std::function<bool(T&)>)> ask) {
  auto box = std::make_shared<Handoff<T>>();
  asio::steady_timer timer(strand);
  struct Scope {
    std::shared_ptr<Handoff<T>> box;
    ~Scope() {
      std::optional<T> left;  // ends here, outside the lock
      std::lock_guard lock(box->m);
      box->timer = nullptr;
      left.swap(box->value);
    }
  } scope{box};
  {
    std::lock_guard lock(box->m);
    box->timer = &timer;
  }
  ask([box](T& offered) {
    std::lock_guard lock(box->m);
    if (!box->timer) return false;
    box->value.emplace(std::move(offered));
    asio::post(box->timer->get_executor(), [box] {
      std::lock_guard inner(box->m);
      if (box->timer) box->timer->cancel();
    });
    return true;
  });
  std::optional<T> taken;
  for (;;) {
    {
      std::lock_guard lock(box->m);
      taken.swap(box->value);
    }
    if (taken) break;
    timer.expires_after(std::chrono::seconds(1));
    beast::error_code ec;
    co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
  }
  co_return std::move(*taken);
}

}  // namespace

struct PermitGrant;

struct LocalServer::Impl {
  // Declared first so that it goes last: pending coroutines die with it.
  asio::io_context ioc;
  ServerOptions options;
  tcp::acceptor acceptor{ioc};
  uint16_t port = 0;
  // Lanes, so that nothing waits behind what it does not need (router.h):
  // the workers read static files and parse bodies; the store lane (one
  // thread: the store takes one write at a time anyway) runs the handlers
  // that write; the readers' lane (one thread per read-only connection) the
  // pure reads; the remote lane the handlers that call the remote service.
  std::unique_ptr<asio::thread_pool> workers;
  std::unique_ptr<asio::thread_pool> store_lane;
  std::unique_ptr<asio::thread_pool> read_lane;
  std::unique_ptr<asio::thread_pool> remote_lane;
  std::vector<std::thread> io_threads;
  RouteTable routes;
  ApiState state;
  std::atomic<bool> running{false};

  // Runs fn on `pool`; the coroutine resumes on its own executor.
  template <class T>
  awaitable<T> run_on(asio::thread_pool& pool, std::function<T()> fn) {
    auto initiate = [pool = &pool, fn = std::move(fn)](auto handler) mutable {
      asio::post(*pool, [fn = std::move(fn), handler = std::move(handler)]() mutable {
        T result = fn();
        auto ex = asio::get_associated_executor(handler);
        asio::dispatch(ex, [handler = std::move(handler), result = std::move(result)]() mutable {
          handler(std::move(result));
        });
      });
    };
    // g++ 12 mishandles temporaries inside a co_await expression: build the
    // awaitable in its own statement.
    auto operation = asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(std::move(initiate), use_awaitable);
    T res = co_await std::move(operation);
    co_return res;
  }

  // A handler's answer computed on `pool`.
  awaitable<HttpResponse> run_blocking(asio::thread_pool& pool, std::function<HttpResponse()> fn) {
    auto operation = run_on<HttpResponse>(pool, [fn = std::move(fn)] { return call_guarded(fn); });
    HttpResponse res = co_await std::move(operation);
    co_return res;
  }

  // Runs a blocking route on its lane (router.h).
  awaitable<HttpResponse> serve_on_lane(const Route& route, HttpRequest request, asio::any_io_executor strand);
  // The sync permit, awaited without holding any thread; none without a
  // sync state. Given back when the last holder of the grant lets it go.
  awaitable<std::shared_ptr<PermitGrant>> await_sync_permit(asio::any_io_executor strand);
  // A route's `sync_cycle`, run on the remote lane with the sync permit
  // held for the cycle alone.
  awaitable<void> run_sync_cycle_with_permit(const Route& route, asio::any_io_executor strand);
  // Awaits the route's admission: its turn, then its "not before" moment,
  // without holding any thread.
  awaitable<std::unique_ptr<AdmissionTurn>> admit(const Route& route, const HttpRequest& request,
                                                  asio::any_io_executor strand);
  // The extraction of a route's request, on the worker pool when it has a
  // body to parse.
  awaitable<std::optional<HttpResponse>> extract(const Route& route, HttpRequest& request, std::string body);

  awaitable<void> accept_loop();
  awaitable<void> serve_connection(tcp::socket socket);
  awaitable<void> stream_events(tcp::socket& socket, Watchdog& watchdog, unsigned version);
  // Sends an answer, then closes the connection after letting the client
  // finish sending (so it reads the answer instead of a reset).
  awaitable<void> answer_and_close(tcp::socket& socket, Watchdog& watchdog, HttpResponse answer);
};

namespace {

http::response<http::string_body> to_beast(HttpResponse&& r, unsigned version, bool keep_alive, bool head) {
  http::response<http::string_body> res;
  res.version(version);
  res.result(static_cast<unsigned>(r.status));
  if (!r.content_type.empty()) res.set(http::field::content_type, r.content_type);
  for (const auto& [k, v] : r.headers) res.insert(k, v);
  res.keep_alive(keep_alive);
  if (head) {
    res.content_length(r.body.size());
  } else {
    res.body() = std::move(r.body);
    res.prepare_payload();
  }
  return res;
}

// The authority of an absolute-form target ("http://host:port/path"), which
// is then cut off the target; none for the usual origin form.
std::optional<std::string> split_absolute_target(std::string_view& target) {
  auto scheme_end = target.find("://");
  if (target.empty() || target.front() == '/' || scheme_end == std::string_view::npos) return std::nullopt;
  std::string scheme(target.substr(0, scheme_end));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http") return std::nullopt;
  std::string_view rest = target.substr(scheme_end + 3);
  auto path_at = rest.find_first_of("/?");
  std::string authority(rest.substr(0, path_at));
  target = path_at == std::string_view::npos ? std::string_view("/") : rest.substr(path_at);
  return authority;
}

HttpRequest to_plain(const http::request<http::string_body>& req, std::optional<std::string>& authority) {
  HttpRequest out;
  std::string_view target(req.target().data(), req.target().size());
  authority = split_absolute_target(target);
  std::string query_first;
  if (!target.empty() && target.front() == '?') {  // "http://host?x": the path is "/"
    query_first = "/" + std::string(target);
    target = query_first;
  }
  auto q = target.find('?');
  out.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) out.query = std::string(target.substr(q + 1));
  out.method = std::string(req.method_string());
  if (out.method == "HEAD") out.method = "GET";
  for (const auto& field : req) out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  return out;
}

constexpr const char* kRepeatedHostText = "Requisição inválida: cabeçalho Host repetido.";
constexpr const char* kUnsupportedCodingText = "Codificação de transferência não suportada.";
constexpr const char* kTargetTooLongText = "Endereço da requisição grande demais.";
constexpr const char* kHeadersTooLargeText = "Cabeçalhos da requisição grandes demais.";

// Whether a Transfer-Encoding value is exactly "chunked" (the one coding the
// server decodes), case and surrounding blanks aside.
bool only_chunked(beast::string_view coding) {
  std::string v(coding.data(), coding.size());
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
  std::size_t start = v.find_first_not_of(" \t");
  v = start == std::string::npos ? std::string() : v.substr(start);
  for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return v == "chunked";
}

std::string connected_event() {
  return "data: {\"timestamp\":" + std::to_string(now().time_since_epoch().count()) +
         ",\"type\":\"connected\"}\n\n";
}

// Time limits of one connection, checked every few seconds by one timer per
// connection instead of a timer per read and write: a keep-alive connection
// may sit idle for 120 s, a write may take 30 s; a running handler or an idle
// event stream has no limit. Runs on the connection's strand.
struct Watchdog : std::enable_shared_from_this<Watchdog> {
  enum class Phase { Reading, Writing, Unlimited };

  Watchdog(tcp::socket& s) : socket(s), timer(s.get_executor()) {}

  void enter(Phase p) {
    phase = p;
    since = std::chrono::steady_clock::now();
  }
  void start() { arm(); }
  // Called by the connection before its socket goes away.
  void finish() {
    done = true;
    timer.cancel();
  }

  tcp::socket& socket;  // valid while !done
  asio::steady_timer timer;
  Phase phase = Phase::Reading;
  std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
  bool done = false;

 private:
  void arm() {
    timer.expires_after(std::chrono::seconds(5));
    timer.async_wait([self = shared_from_this()](beast::error_code) {
      if (self->done) return;
      const auto idle = std::chrono::steady_clock::now() - self->since;
      const bool expired = (self->phase == Phase::Reading && idle > kIdleKeepAlive) ||
                           (self->phase == Phase::Writing && idle > kWriteTimeout);
      if (expired) {
        beast::error_code ignored;
        self->socket.shutdown(tcp::socket::shutdown_both, ignored);
        self->socket.close(ignored);
        return;
      }
      self->arm();
    });
  }
};

// State shared by an event stream's coroutine, its disconnect watcher and the
// hub's wake-ups (which only post to the connection's strand).
struct StreamWaiter {
  explicit StreamWaiter(asio::any_io_executor ex) : timer(ex) {}
  asio::steady_timer timer;
  bool closed = false;
  char scratch[512];
};

void watch_disconnect(tcp::socket& socket, std::shared_ptr<StreamWaiter> waiter) {
  socket.async_read_some(asio::buffer(waiter->scratch),
                         [&socket, waiter](beast::error_code ec, std::size_t) {
                           // `closed` is also set by the stream before it lets go of the
                           // connection: from then on `socket` may be gone.
                           if (ec || waiter->closed) {
                             waiter->closed = true;
                             waiter->timer.cancel();
                             return;
                           }
                           // Anything a client sends on an event stream is ignored.
                           watch_disconnect(socket, waiter);
                         });
}

}  // namespace

awaitable<void> LocalServer::Impl::stream_events(tcp::socket& socket, Watchdog& watchdog, unsigned version) {
  std::unique_ptr<RealtimeSubscription> sub;
  if (state.hub) sub = state.hub->subscribe();

  // HTTP/1.1 clients get a chunked stream; HTTP/1.0 ones a body that ends
  // with the connection.
  const bool chunked = version >= 11;
  http::response<http::empty_body> res{http::status::ok, chunked ? 11u : 10u};
  res.set(http::field::content_type, "text/event-stream");
  res.set(http::field::cache_control, "no-cache");
  if (chunked) {
    res.chunked(true);
  } else {
    res.keep_alive(false);
  }
  http::response_serializer<http::empty_body> sr{res};
  beast::error_code ec;
  watchdog.enter(Watchdog::Phase::Writing);
  co_await http::async_write_header(socket, sr, asio::redirect_error(use_awaitable, ec));
  if (ec) co_return;

  auto executor = socket.get_executor();
  auto waiter = std::make_shared<StreamWaiter>(executor);
  std::string pending = connected_event();
  watch_disconnect(socket, waiter);

  for (;;) {
    if (!pending.empty()) {
      watchdog.enter(Watchdog::Phase::Writing);
      if (chunked) {
        auto chunk = http::make_chunk(asio::buffer(pending));
        co_await asio::async_write(socket, chunk, asio::redirect_error(use_awaitable, ec));
      } else {
        co_await asio::async_write(socket, asio::buffer(pending), asio::redirect_error(use_awaitable, ec));
      }
      watchdog.enter(Watchdog::Phase::Unlimited);
      pending.clear();
      if (ec || waiter->closed) break;
    }
    if (sub) {
      auto events = sub->take();
      if (!events.empty()) {
        for (const auto& e : events) {
          pending += "data: ";
          pending += e->json;
          pending += "\n\n";
        }
        continue;
      }
      std::weak_ptr<StreamWaiter> weak = waiter;
      bool armed = sub->arm([weak, executor] {
        asio::post(executor, [weak] {
          if (auto w = weak.lock()) w->timer.cancel();
        });
      });
      if (!armed) continue;
    }
    if (waiter->closed) break;
    waiter->timer.expires_after(std::chrono::milliseconds(options.ping_interval_ms));
    beast::error_code wait_ec;
    co_await waiter->timer.async_wait(asio::redirect_error(use_awaitable, wait_ec));
    if (waiter->closed) break;
    if (!wait_ec) pending = ":ping\n\n";
  }
  if (sub) sub->disarm();
  waiter->closed = true;
}

awaitable<void> LocalServer::Impl::answer_and_close(tcp::socket& socket, Watchdog& watchdog, HttpResponse answer) {
  beast::error_code ec;
  auto res = to_beast(std::move(answer), 11, false, false);
  watchdog.enter(Watchdog::Phase::Writing);
  co_await http::async_write(socket, res, asio::redirect_error(use_awaitable, ec));
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  asio::steady_timer drain_deadline(socket.get_executor());
  drain_deadline.expires_after(std::chrono::seconds(2));
  drain_deadline.async_wait([&socket](beast::error_code e) {
    if (!e) {
      beast::error_code ignored2;
      socket.cancel(ignored2);
    }
  });
  char sink[16384];
  for (int i = 0; i < 512 && !ec; ++i) {
    co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(use_awaitable, ec));
  }
  drain_deadline.cancel();
}

awaitable<void> LocalServer::Impl::serve_connection(tcp::socket socket) {
  beast::flat_buffer buffer;
  beast::error_code ec;
  auto watchdog = std::make_shared<Watchdog>(socket);
  watchdog->start();

  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kMaxRequestBodyBytes);
    watchdog->enter(Watchdog::Phase::Reading);
    co_await http::async_read(socket, buffer, parser, asio::redirect_error(use_awaitable, ec));
    if (ec == http::error::body_limit) {
      // One co_await per statement, no temporaries in its arguments (g++ 12).
      HttpResponse too_large = HttpResponse::text(413, "Failed to buffer the request body: length limit exceeded");
      auto closing = answer_and_close(socket, *watchdog, std::move(too_large));
      co_await std::move(closing);
      break;
    }
    if (ec == http::error::header_limit) {
      // Over the header limit: the request line itself (not parsed yet, no
      // line end in what was read), or the header fields.
      std::string_view head(static_cast<const char*>(buffer.data().data()), buffer.size());
      const bool line_too_long = parser.get().target().empty() && head.find('\n') == std::string_view::npos;
      HttpResponse refusal = line_too_long ? api_error(414, kTargetTooLongText) : api_error(431, kHeadersTooLargeText);
      auto closing = answer_and_close(socket, *watchdog, std::move(refusal));
      co_await std::move(closing);
      break;
    }
    if (ec) break;

    auto& req = parser.get();
    const bool head = req.method() == http::verb::head;
    const bool keep_alive = req.keep_alive();
    std::optional<std::string> authority;
    HttpRequest plain = to_plain(req, authority);

    HttpResponse answer;
    bool answered = false;
    auto host = req[http::field::host];
    // An absolute-form target names its host itself: that is the one checked.
    std::string_view checked_host = authority ? std::string_view(*authority) : std::string_view(host.data(), host.size());
    if (req.count(http::field::host) > 1) {
      answer = api_error(400, kRepeatedHostText);
      answered = true;
    } else if (!host_allowed(checked_host, port)) {
      answer = api_error(403, kHostRefusedText);
      answered = true;
    } else if (auto coding = req[http::field::transfer_encoding]; !coding.empty() && !only_chunked(coding)) {
      answer = api_error(501, kUnsupportedCodingText);
      answered = true;
    }

    if (!answered) {
      RouteMatch match = routes.match(std::string_view(req.method_string().data(), req.method_string().size()),
                                      plain.path);
      if (match.outcome == RouteMatch::Outcome::MethodNotAllowed) {
        answer = HttpResponse::empty(405);
        answer.headers.emplace_back("Allow", match.allow);
      } else if (match.outcome == RouteMatch::Outcome::NoRoute) {
        watchdog->enter(Watchdog::Phase::Unlimited);
        auto ui_dir = state.ui_dir;
        auto path = plain.path;
        auto operation = run_blocking(*workers, [ui_dir, path] { return serve_static_ui(ui_dir, path); });
        answer = co_await std::move(operation);
      } else if (match.route->kind == RouteKind::EventStream) {
        if (head) {
          answer = HttpResponse::text(200, "", "text/event-stream");
          answer.headers.emplace_back("Cache-Control", "no-cache");
        } else {
          co_await stream_events(socket, *watchdog, req.version());
          break;
        }
      } else {
        plain.params = std::move(match.params);
        const Route* route = match.route;
        watchdog->enter(Watchdog::Phase::Unlimited);
        auto extraction = extract(*route, plain, std::move(req.body()));
        std::optional<HttpResponse> rejection = co_await std::move(extraction);
        // The route's pacing, if it has one, before its handler runs.
        std::unique_ptr<AdmissionTurn> turn;
        if (!rejection && route->admission) {
          auto admission = admit(*route, plain, socket.get_executor());
          turn = co_await std::move(admission);
        }
        if (rejection) {
          answer = std::move(*rejection);
        } else if (!route->blocking) {
          answer = call_guarded([&] { return route->handler(state, plain); });
        } else {
          auto operation = serve_on_lane(*route, std::move(plain), socket.get_executor());
          answer = co_await std::move(operation);
        }
        if (turn) turn->finish(&answer);
      }
    }

    auto res = to_beast(std::move(answer), req.version(), keep_alive, head);
    watchdog->enter(Watchdog::Phase::Writing);
    co_await http::async_write(socket, res, asio::redirect_error(use_awaitable, ec));
    if (ec || !keep_alive) break;
  }
  watchdog->finish();
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// A granted permit owned by a handler's job: given back when the job is done
// (or dropped unrun).
struct PermitGrant {
  std::shared_ptr<SyncState> sync;
  ~PermitGrant() {
    if (sync) sync->sync_lock.release();
  }
};

awaitable<std::optional<HttpResponse>> LocalServer::Impl::extract(const Route& route, HttpRequest& request,
                                                                  std::string body) {
  if (!route.extraction.json_body || body.empty()) co_return extract_request(route, request, body);
  struct Extracted {
    std::optional<HttpResponse> rejection;
    HttpRequest request;
  };
  auto operation = run_on<Extracted>(
      *workers, [route = &route, request = std::move(request), body = std::move(body)]() mutable {
        Extracted out;
        try {
          out.rejection = extract_request(*route, request, body);
        } catch (const std::exception& e) {
          out.rejection = api_error(500, std::string("Erro interno do servidor local: ") + e.what());
        }
        out.request = std::move(request);
        return out;
      });
  Extracted done = co_await std::move(operation);
  request = std::move(done.request);
  co_return std::move(done.rejection);
}

awaitable<std::shared_ptr<PermitGrant>> LocalServer::Impl::await_sync_permit(asio::any_io_executor strand) {
  auto sync = state.sync;
  if (!sync) co_return nullptr;
  using Grant = std::shared_ptr<PermitGrant>;
  auto waiting = await_handoff<Grant>(strand, [sync](std::function<bool(Grant&)> offer) {
    sync->sync_lock.async_lock([sync, offer = std::move(offer)] {
      auto grant = std::make_shared<PermitGrant>();
      grant->sync = sync;
      offer(grant);  // a grant nobody took gives the permit back as it ends
    });
  });
  Grant grant = co_await std::move(waiting);
  co_return grant;
}

awaitable<HttpResponse> LocalServer::Impl::serve_on_lane(const Route& route, HttpRequest request,
                                                         asio::any_io_executor strand) {
  ApiState copy = state;
  auto handler = route.handler;
  if (route.lane == Lane::Store || route.lane == Lane::Read) {
    asio::thread_pool& lane = route.lane == Lane::Store ? *store_lane : *read_lane;
    auto operation =
        run_blocking(lane, [copy = std::move(copy), handler, request = std::move(request)] { return handler(copy, request); });
    HttpResponse answer = co_await std::move(operation);
    co_return answer;
  }

  if (route.lane == Lane::Sync) {
    auto permit = await_sync_permit(strand);
    std::shared_ptr<PermitGrant> grant = co_await std::move(permit);
    auto operation = run_blocking(*remote_lane, [copy = std::move(copy), handler, request = std::move(request), grant] {
      if (grant) grant->sync->sync_lock.adopt();
      return handler(copy, request);
    });
    HttpResponse answer = co_await std::move(operation);
    co_return answer;
  }

  // Lane::Remote: the remote call without the permit; a sync cycle that the
  // operation runs before that call or before answering, with it.
  const Route* remote_route = &route;
  if (remote_route->sync_first && remote_route->sync_cycle && copy.sync) {
    auto ask = run_on<bool>(*remote_lane, [copy, remote_route] {
      try {
        return remote_route->sync_first(copy);
      } catch (...) {
        return false;
      }
    });
    const bool first = co_await std::move(ask);
    if (first) {
      auto cycle = run_sync_cycle_with_permit(*remote_route, strand);
      co_await std::move(cycle);
    }
  }
  struct RemoteOutcome {
    HttpResponse answer;
    bool wants_sync = false;
  };
  auto call = run_on<RemoteOutcome>(*remote_lane, [copy, handler, request = std::move(request), remote_route] {
    RemoteOutcome out;
    out.answer = call_guarded([&] { return handler(copy, request); });
    if (remote_route->sync_before_answer && remote_route->sync_cycle && copy.sync) {
      try {
        out.wants_sync = remote_route->sync_before_answer(out.answer);
      } catch (...) {
        out.wants_sync = false;
      }
    }
    return out;
  });
  RemoteOutcome outcome = co_await std::move(call);
  if (outcome.wants_sync) {
    auto cycle = run_sync_cycle_with_permit(*remote_route, strand);
    co_await std::move(cycle);
  }
  co_return std::move(outcome.answer);
}

awaitable<void> LocalServer::Impl::run_sync_cycle_with_permit(const Route& route, asio::any_io_executor strand) {
  auto permit = await_sync_permit(strand);
  std::shared_ptr<PermitGrant> grant = co_await std::move(permit);
  ApiState copy = state;
  auto cycle = run_on<int>(*remote_lane, [copy = std::move(copy), route = &route, grant] {
    if (grant) grant->sync->sync_lock.adopt();
    try {
      route->sync_cycle(copy);
    } catch (...) {
      // The cycle's outcome never changes the answer.
    }
    return 0;
  });
  (void)co_await std::move(cycle);
}

awaitable<std::unique_ptr<AdmissionTurn>> LocalServer::Impl::admit(const Route& route, const HttpRequest& request,
                                                                    asio::any_io_executor strand) {
  using Turn = std::unique_ptr<AdmissionTurn>;
  auto waiting = await_handoff<Turn>(strand, [&route, &request](std::function<bool(Turn&)> offer) {
    route.admission(request, [offer = std::move(offer)](AdmissionTicket ticket) {
      auto turn = std::make_unique<AdmissionTurn>(std::move(ticket));
      if (offer(turn)) return true;
      turn->ticket.done = nullptr;  // dropped unused: the admission passes the turn on itself
      return false;
    });
  });
  Turn turn = co_await std::move(waiting);
  // A late wake-up of the turn's wait may cut this one short: wait again.
  const auto not_before = turn->ticket.not_before;
  asio::steady_timer timer(strand);
  while (std::chrono::steady_clock::now() < not_before) {
    timer.expires_at(not_before);
    beast::error_code ec;
    co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
  }
  co_return std::move(turn);
}

awaitable<void> LocalServer::Impl::accept_loop() {
  for (;;) {
    beast::error_code ec;
    auto strand = asio::make_strand(ioc);
    tcp::socket socket = co_await acceptor.async_accept(strand, asio::redirect_error(use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      // E.g. out of descriptors: the waiting connection stays queued, so an
      // immediate retry would fail again at once. Wait a little, as mature
      // servers do; a descriptor freed meanwhile is used by the next try.
      asio::steady_timer pause(ioc);
      pause.expires_after(kAcceptRetryPause);
      beast::error_code ignored;
      co_await pause.async_wait(asio::redirect_error(use_awaitable, ignored));
      continue;
    }
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);  // nor does Asio's accept
    auto executor = socket.get_executor();
    asio::co_spawn(executor, serve_connection(std::move(socket)), asio::detached);
  }
}

Result<std::unique_ptr<LocalServer>> LocalServer::bind(uint16_t preferred_port, ServerOptions options) {
  auto impl = std::make_shared<Impl>();
  impl->options = options;
  auto try_bind = [&](uint16_t port) -> beast::error_code {
    beast::error_code ec;
    tcp::acceptor& a = impl->acceptor;
    if (a.is_open()) a.close(ec);
    tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
    // Asio opens sockets without close-on-exec: the listener is made here,
    // so that no program started later inherits the port.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      ec.assign(errno, boost::system::system_category());
    } else {
      a.assign(ep.protocol(), fd, ec);
      if (ec) ::close(fd);
    }
    if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) a.bind(ep, ec);
    if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      beast::error_code ignored;
      a.close(ignored);
    }
    return ec;
  };
  beast::error_code ec = preferred_port != 0 ? try_bind(preferred_port) : beast::error_code(asio::error::invalid_argument);
  if (ec) ec = try_bind(0);
  if (ec) return Error(std::string(kBindFailedText) + ": " + ec.message());
  auto local = impl->acceptor.local_endpoint(ec);
  if (ec) return Error("local_addr: " + ec.message());
  impl->port = local.port();
  return std::unique_ptr<LocalServer>(new LocalServer(std::move(impl)));
}

LocalServer::~LocalServer() { stop(); }

uint16_t LocalServer::port() const { return impl_->port; }

std::string LocalServer::local_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void LocalServer::start(RouteTable routes, ApiState state) {
  auto& impl = *impl_;
  if (impl.running.exchange(true)) return;
  impl.routes = std::move(routes);
  impl.state = std::move(state);
  const int hw = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  const int io = impl.options.io_threads > 0 ? impl.options.io_threads : std::clamp(hw / 2, 2, 4);
  const int workers = impl.options.worker_threads > 0 ? impl.options.worker_threads : std::clamp(hw, 4, 16);
  impl.workers = std::make_unique<asio::thread_pool>(workers);
  impl.store_lane = std::make_unique<asio::thread_pool>(1);
  impl.read_lane = std::make_unique<asio::thread_pool>(std::max<std::size_t>(2, impl.state.db.reader_count()));
  impl.remote_lane = std::make_unique<asio::thread_pool>(kRemoteLaneThreads);
  asio::co_spawn(impl.ioc, impl.accept_loop(), asio::detached);
  for (int i = 0; i < io; ++i) impl.io_threads.emplace_back([this] { impl_->ioc.run(); });
}

void LocalServer::stop_for_exit() {
  auto& impl = *impl_;
  if (!impl.running.exchange(false)) return;
  impl.ioc.stop();
  for (auto& t : impl.io_threads) t.join();
  impl.io_threads.clear();
  for (auto* pool : {impl.workers.get(), impl.store_lane.get(), impl.read_lane.get(), impl.remote_lane.get()})
    pool->stop();
}

void LocalServer::stop() {
  auto& impl = *impl_;
  if (!impl.running.exchange(false)) return;
  impl.ioc.stop();
  for (auto& t : impl.io_threads) t.join();
  impl.io_threads.clear();
  impl.workers->join();
  impl.store_lane->join();
  impl.read_lane->join();
  impl.remote_lane->join();
}

}  // namespace kv
