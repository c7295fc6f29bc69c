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
#include <poll.h>
#include <sys/socket.h>
#include <cerrno>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <atomic>
#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "shell/realtime/realtime_hub.h"
#include "shell/server/api_error.h"
#include "shell/server/host_check.h"
#include "shell/server/static_ui.h"
#include "shell/server/work_lane.h"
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
// Lane bounds (router.h). The waiting places are sized to what an arena
// runs: a few dozen screens (tablets, desks, kitchen displays) opening at
// once, each with a few requests under way; a 503 means real exhaustion.
constexpr std::size_t kArenaScreens = 64;
constexpr std::size_t kRequestsPerScreen = 4;
// Remote calls block a thread for up to their time limit (12 s; 25 s for a
// refund): each runs on a thread of its own, up to this many at once, and
// about one per screen more may wait for one of them.
constexpr std::size_t kRemoteCallsAtOnce = 64;
constexpr std::size_t kRemoteWaiting = kArenaScreens;
// Jobs that may wait for a thread of the store lane, of the till's readers,
// of the reports, of the password checks and of the general workers.
constexpr std::size_t kStoreWaiting = 1024;
constexpr std::size_t kReadWaiting = 512;
constexpr std::size_t kReportWaiting = kArenaScreens * kRequestsPerScreen;
constexpr std::size_t kPasswordWaiting = 64;
constexpr std::size_t kWorkerWaiting = 1024;
// Requests that may wait for the sync permit at once.
constexpr std::size_t kPermitWaiting = 64;
// Bytes a client may send while its request is served that are read and
// kept for its next request; beyond them the rest waits in the socket.
constexpr std::size_t kWatchKeptBytes = 64 * 1024;
// How often a watched connection that is not read (its kept bytes full, or
// its client's side ended) is looked at for a reset or an end of stream.
constexpr std::chrono::milliseconds kWatchLookEvery{100};
// Bodies up to this size are parsed on the spot; larger ones on the workers.
constexpr std::size_t kInlineBodyBytes = 16 * 1024;

struct Watchdog;

// A handler's (or a step's) result, computed away from the I/O threads; an
// exception is answered 500.
Step call_guarded(const std::function<Step()>& fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    return api_error(500, std::string("Erro interno do servidor local: ") + e.what());
  } catch (...) {
    return api_error(500, "Erro interno do servidor local");
  }
}

// A value computed on a lane (or granted by a callback) for a coroutine
// that waits for it on its connection's strand. The timer lives in the
// waiting coroutine and is only touched on the strand; it is cleared when
// the coroutine leaves, and from then on an offered value is not taken (it
// ends with the offerer).
template <class T>
struct Slot : std::enable_shared_from_this<Slot<T>> {
  std::mutex m;
  std::optional<T> value;
  bool unrun = false;  // the work ended without running: no value will come
  asio::steady_timer* timer = nullptr;

  // Hands the value over; false when the waiter has left.
  bool offer(T& offered) {
    std::lock_guard lock(m);
    if (!timer) return false;
    value.emplace(std::move(offered));
    wake();
    return true;
  }
  // Tells the waiter that the work was dropped unrun.
  void drop() {
    std::lock_guard lock(m);
    if (!timer) return;
    unrun = true;
    wake();
  }

 private:
  void wake() {
    asio::post(timer->get_executor(), [self = this->shared_from_this()] {
      std::lock_guard inner(self->m);
      if (self->timer) self->timer->cancel();
    });
  }
};

// Held by a lane's job for the value's slot: a job destroyed without running
// (dropped for its gone client, or by the lane's stop) tells its waiter.
template <class T>
struct RunNotice {
  explicit RunNotice(std::shared_ptr<Slot<T>> s) : slot(std::move(s)) {}
  ~RunNotice() {
    if (!ran) slot->drop();
  }
  std::shared_ptr<Slot<T>> slot;
  bool ran = false;
};

// What a look at a connection, without reading from it, tells of its
// client: still there, ended its side (an end of stream, perhaps behind
// bytes not read yet), or gone (a reset or another failure).
enum class PeerLook { Open, Ended, Gone };
PeerLook look_at_peer(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return PeerLook::Open;
  if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return PeerLook::Gone;
  if (p.revents & POLLRDHUP) return PeerLook::Ended;
  return PeerLook::Open;
}

// Watches a connection while its request is being served. It reads what
// the client sends meanwhile, so that an end of stream or a reset behind
// those bytes is seen too, and keeps those bytes for the connection's next
// request (a pipelined client's next request is not lost). Once it keeps
// kWatchKeptBytes it reads nothing more: the rest waits in the socket for
// the next requests, and the client is held back by the connection itself
// (a client that keeps sending costs no thread). From then on, and once the
// client has ended its side, the socket is looked at every kWatchLookEvery
// without reading: an end of stream behind the unread bytes, or a reset,
// is seen all the same. An end of stream raises `ended` (the client sends
// nothing more, but may still read its answer: router.h); a reset or any
// other failure raises `gone` as well (the client has left). It reads only
// in its own handlers, on the connection's strand, so once stop() is called
// `kept` holds every byte taken from the socket; stop() is called before
// the socket is read again or goes away.
struct ClientWatch : std::enable_shared_from_this<ClientWatch> {
  explicit ClientWatch(tcp::socket& s) : socket(s), look_timer(s.get_executor()) {}

  void arm() {
    if (armed || stopped || has_gone()) return;
    // Nothing more to read: only looked at (a reset may still follow an end
    // of stream).
    const Taken taken =
        has_ended() ? Taken::Ended : (kept.size() >= kWatchKeptBytes ? Taken::Full : take_what_came());
    if (taken == Taken::Ended || taken == Taken::Full) {
      look_later();
      return;
    }
    armed = true;
    if (taken == Taken::More) {
      // A client that keeps sending: the rest is read on a later turn, so
      // that the connection's thread serves the others meanwhile.
      asio::post(socket.get_executor(), [self = shared_from_this()] {
        self->armed = false;
        if (!self->stopped) self->arm();
      });
      return;
    }
    socket.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      self->armed = false;
      if (self->stopped) return;
      if (ec) {
        self->end(true);
        return;
      }
      self->arm();
    });
  }
  void stop() {
    stopped = true;
    waiting = nullptr;
    if (armed) {
      beast::error_code ignored;
      socket.cancel(ignored);
    }
    look_timer.cancel();
  }
  bool has_gone() const { return gone->load(); }
  bool has_ended() const { return ended->load(); }

  tcp::socket& socket;
  std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
  std::string kept;  // bytes read past the request, in order
  asio::steady_timer* waiting = nullptr;  // the coroutine's wait in progress, if any
  bool armed = false;
  bool stopped = false;

 private:
  enum class Taken { Drained, More, Full, Ended };
  // Reads what has come, without waiting and at most a few chunks at a
  // time: Drained when nothing more is there, More when there may be, Full
  // once kWatchKeptBytes are kept, Ended once the client has ended its side
  // or gone.
  Taken take_what_came() {
    for (int reads = 0; reads < 16;) {
      const std::size_t room = std::min(chunk.size(), kWatchKeptBytes - kept.size());
      if (room == 0) return Taken::Full;
      const ssize_t n = ::recv(socket.native_handle(), chunk.data(), room, MSG_DONTWAIT);
      if (n > 0) {
        kept.append(chunk.data(), static_cast<std::size_t>(n));
        ++reads;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Taken::Drained;
      end(n < 0);
      return Taken::Ended;
    }
    return Taken::More;
  }
  // Looks at the socket without reading, now and then, until the client is
  // gone or the watch stops.
  void look_later() {
    if (looking || stopped || has_gone()) return;
    looking = true;
    look_timer.expires_after(kWatchLookEvery);
    look_timer.async_wait([self = shared_from_this()](beast::error_code) {
      self->looking = false;
      if (self->stopped) return;
      switch (look_at_peer(self->socket.native_handle())) {
        case PeerLook::Gone:
          self->end(true);
          return;
        case PeerLook::Ended:
          if (!self->has_ended()) self->end(false);
          break;
        case PeerLook::Open:
          break;
      }
      self->look_later();
    });
  }
  void end(bool reset) {
    if (reset) gone->store(true);
    ended->store(true);
    if (waiting) waiting->cancel();
  }
  std::array<char, 4096> chunk{};
  asio::steady_timer look_timer;
  bool looking = false;
};

// Stops a watch as its scope ends, whatever way the coroutine leaves.
struct WatchScope {
  std::shared_ptr<ClientWatch> watch;
  ~WatchScope() {
    if (watch) watch->stop();
  }
};

// Who may call off a wait for some work: nobody (the program's own work), a
// client that has gone (a reset), or also one that has ended its side of the
// connection (work that has no effect when dropped).
enum class CallOff { Never, WhenGone, WhenEnded };

bool called_off(const ClientWatch* watch, CallOff call_off) {
  if (!watch || call_off == CallOff::Never) return false;
  return call_off == CallOff::WhenGone ? watch->has_gone() : watch->has_ended();
}

// The flag with which a lane drops the work unrun.
GoneFlag drop_flag(const ClientWatch* watch, CallOff call_off) {
  if (!watch || call_off == CallOff::Never) return nullptr;
  return call_off == CallOff::WhenGone ? watch->gone : watch->ended;
}

// Takes back work that a wait was for, once the wait is called off: true
// when the work had not started (it never will), false when it runs on.
using Withdraw = std::function<bool()>;

enum class Waited { Done, Busy, Gone };

}  // namespace

struct PermitGrant;
struct OwedCycle;

struct LocalServer::Impl {
  // Declared first so that they go last: pending coroutines die with them.
  // Each I/O thread runs a context of its own, and a connection is served
  // on one of them from its accept to its end: its request's steps never
  // wake another I/O thread on the way. The first context also accepts
  // (its accept in progress holds a socket of another context: the others
  // go after it).
  std::vector<std::unique_ptr<asio::io_context>> more_io;
  asio::io_context ioc{1};
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> io_guards;
  std::size_t next_io = 0;
  ServerOptions options;
  tcp::acceptor acceptor{ioc};
  uint16_t port = 0;
  // Lanes, so that nothing waits behind what it does not need (router.h):
  // the workers read static files and parse large bodies; the store lane
  // (one thread: the store takes one write at a time anyway) runs the
  // handlers that write; the readers' lane (one thread per read-only
  // connection) the till's pure reads, the reports' lane the reports; the
  // remote lane the remote calls, a thread each; the sync lane the holder of
  // the sync permit; the password lane the password hashes, the unknown
  // users' lane the checks of sign-ins for names without an account.
  std::unique_ptr<WorkLane> workers;
  std::unique_ptr<WorkLane> store_lane;
  std::unique_ptr<WorkLane> read_lane;
  std::unique_ptr<WorkLane> report_lane;
  std::unique_ptr<WorkLane> remote_lane;
  std::unique_ptr<WorkLane> sync_lane;
  std::unique_ptr<WorkLane> password_lane;
  std::unique_ptr<WorkLane> unknown_user_lane;
  std::atomic<std::size_t> permit_waiters{0};
  // Per route, the sync cycle owed to answers that has not begun yet.
  std::mutex owed_m;
  std::map<const Route*, std::shared_ptr<OwedCycle>> owed;
  std::vector<std::thread> io_threads;
  RouteTable routes;
  ApiState state;
  std::atomic<bool> running{false};

  // Stops every I/O context and joins its thread.
  void stop_io();

  std::vector<WorkLane*> lanes() {
    return {workers.get(),     store_lane.get(), read_lane.get(),    report_lane.get(),
            remote_lane.get(), sync_lane.get(),  password_lane.get(), unknown_user_lane.get()};
  }
  WorkLane& lane(Lane which) {
    switch (which) {
      case Lane::Store: return *store_lane;
      case Lane::Read: return *read_lane;
      case Lane::Report: return *report_lane;
      case Lane::Remote: return *remote_lane;
      case Lane::Sync: return *sync_lane;
      case Lane::Password: return *password_lane;
      case Lane::UnknownUser: return *unknown_user_lane;
    }
    return *store_lane;
  }

  // Runs fn on `on`, waiting for its value without holding a thread: Done
  // with `out` set; Busy when the lane is full, or has no thread free for
  // work that may not wait (fn never runs); Gone when the watched client
  // called it off (`call_off`) before a thread took it (fn never runs).
  // Work that a thread has taken is always waited for.
  template <class T>
  awaitable<Waited> on_lane(WorkLane& on, std::function<T()> fn, ClientWatch* watch, CallOff call_off,
                            std::optional<T>& out, bool may_wait = true);
  // Waits for the value that `start` arranges to be offered to the slot
  // (none from `start`: Busy at once). When the watched client calls the
  // wait off, the work is withdrawn: Gone if it had not started, else its
  // value is still waited for. Gone too when the work ends unrun.
  template <class T>
  awaitable<Waited> await_offer(std::function<std::optional<Withdraw>(std::shared_ptr<Slot<T>>)> start,
                                ClientWatch* watch, CallOff call_off, std::optional<T>& out);
  // Serves a routed request: its handler and every step it hands on, each
  // on its lane; none when the client has left and nothing ran to answer.
  awaitable<std::optional<HttpResponse>> serve_route(const Route& route, HttpRequest request, ClientWatch& watch);
  // The sync permit, awaited without holding any thread: none without a
  // sync state; Busy when too many wait for it (a `counted` wait only); Gone
  // when the watched client has gone. Given back when the last holder of
  // the grant lets it go.
  awaitable<Waited> await_sync_permit(ClientWatch* watch, std::shared_ptr<PermitGrant>& grant, bool counted = true);
  // A route's `sync_cycle` before its handler, run on the sync lane with
  // the sync permit held for the cycle alone; Gone when the client has gone
  // before it began.
  awaitable<Waited> run_sync_cycle_first(const Route& route, ClientWatch& watch);
  // The cycle that a route's answer waits for, owed whatever its client
  // does. Askers whose cycle has not begun yet share it (OwedCycle).
  awaitable<void> run_owed_sync_cycle(const Route& route);
  // The route's `sync_cycle` on the sync lane, holding `grant`.
  awaitable<void> run_sync_cycle_holding(const Route& route, std::shared_ptr<PermitGrant> grant);
  // Queues an answer's background work on its lane.
  void start_background(Background work);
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
  explicit StreamWaiter(asio::any_io_executor ex) : timer(ex), look(ex) {}
  asio::steady_timer timer;
  asio::steady_timer look;
  bool closed = false;
  std::size_t ignored = 0;  // bytes the client sent, read and ignored
  char scratch[512];
};

void look_for_disconnect(tcp::socket& socket, std::shared_ptr<StreamWaiter> waiter);

// Anything a client sends on an event stream is read and ignored, up to
// kWatchKeptBytes; past them it is left in the socket (the client is held
// back by the connection) and the connection is looked at instead.
void watch_disconnect(tcp::socket& socket, std::shared_ptr<StreamWaiter> waiter) {
  if (waiter->ignored >= kWatchKeptBytes) {
    look_for_disconnect(socket, std::move(waiter));
    return;
  }
  socket.async_read_some(asio::buffer(waiter->scratch),
                         [&socket, waiter](beast::error_code ec, std::size_t n) {
                           // `closed` is also set by the stream before it lets go of the
                           // connection: from then on `socket` may be gone.
                           if (ec || waiter->closed) {
                             waiter->closed = true;
                             waiter->timer.cancel();
                             return;
                           }
                           waiter->ignored += n;
                           watch_disconnect(socket, waiter);
                         });
}

void look_for_disconnect(tcp::socket& socket, std::shared_ptr<StreamWaiter> waiter) {
  waiter->look.expires_after(kWatchLookEvery);
  waiter->look.async_wait([&socket, waiter](beast::error_code) {
    if (waiter->closed) return;
    if (look_at_peer(socket.native_handle()) != PeerLook::Open) {
      waiter->closed = true;
      waiter->timer.cancel();
      return;
    }
    look_for_disconnect(socket, waiter);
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
  bool client_ended = false;  // the client has ended its side: it sends nothing more
  auto watchdog = std::make_shared<Watchdog>(socket);
  watchdog->start();

  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kMaxRequestBodyBytes);
    watchdog->enter(Watchdog::Phase::Reading);
    if (client_ended) {
      // The watch has taken the end of stream: what is left to parse is in
      // the buffer, and a read of the socket ends at once.
      http::read(socket, buffer, parser, ec);
    } else {
      co_await http::async_read(socket, buffer, parser, asio::redirect_error(use_awaitable, ec));
    }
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
    bool keep_alive = req.keep_alive();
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
        std::optional<HttpResponse> file;
        auto operation = on_lane<HttpResponse>(*workers, [ui_dir, path] { return serve_static_ui(ui_dir, path); },
                                               nullptr, CallOff::Never, file);
        const Waited waited = co_await std::move(operation);
        answer = waited == Waited::Done ? std::move(*file) : lane_busy_answer();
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
        if (rejection) {
          answer = std::move(*rejection);
        } else {
          // While the request is served, the client is watched: what it
          // has left calls off only what has not started (router.h).
          WatchScope scope{std::make_shared<ClientWatch>(socket)};
          scope.watch->arm();
          auto serving = serve_route(*route, std::move(plain), *scope.watch);
          std::optional<HttpResponse> served = co_await std::move(serving);
          if (!served) break;  // the client has left and nothing ran: nobody to answer
          scope.watch->stop();
          // What the client sent meanwhile comes before anything it sends next.
          const std::string& kept = scope.watch->kept;
          if (!kept.empty()) buffer.commit(asio::buffer_copy(buffer.prepare(kept.size()), asio::buffer(kept)));
          client_ended = client_ended || scope.watch->has_ended();
          answer = std::move(*served);
        }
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

template <class T>
awaitable<Waited> LocalServer::Impl::await_offer(
    std::function<std::optional<Withdraw>(std::shared_ptr<Slot<T>>)> start, ClientWatch* watch, CallOff call_off,
    std::optional<T>& out) {
  auto strand = co_await asio::this_coro::executor;
  auto slot = std::make_shared<Slot<T>>();
  asio::steady_timer timer(strand);
  struct Leave {
    std::shared_ptr<Slot<T>> slot;
    ClientWatch* watch;
    ~Leave() {
      if (watch) watch->waiting = nullptr;
      std::optional<T> left;  // a value offered too late ends here, outside the lock
      std::lock_guard lock(slot->m);
      slot->timer = nullptr;
      left.swap(slot->value);
    }
  } leave{slot, watch};
  {
    std::lock_guard lock(slot->m);
    slot->timer = &timer;
  }
  std::optional<Withdraw> withdraw = start(slot);
  if (!withdraw) co_return Waited::Busy;
  bool asked_back = false;
  for (;;) {
    {
      std::lock_guard lock(slot->m);
      if (slot->value) {
        out = std::move(slot->value);
        slot->value.reset();
        co_return Waited::Done;
      }
      if (slot->unrun) co_return Waited::Gone;
    }
    if (!asked_back && called_off(watch, call_off)) {
      asked_back = true;
      if ((*withdraw)()) co_return Waited::Gone;
      // Already under way: it is waited for, and answered.
    }
    if (watch && !asked_back) watch->waiting = &timer;
    timer.expires_at(asio::steady_timer::time_point::max());
    beast::error_code ec;
    co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
    if (watch) watch->waiting = nullptr;
  }
}

template <class T>
awaitable<Waited> LocalServer::Impl::on_lane(WorkLane& on, std::function<T()> fn, ClientWatch* watch,
                                             CallOff call_off, std::optional<T>& out, bool may_wait) {
  GoneFlag dropped_when = drop_flag(watch, call_off);
  auto start = [&on, fn = std::move(fn), dropped_when,
                may_wait](std::shared_ptr<Slot<T>> slot) -> std::optional<Withdraw> {
    auto notice = std::make_shared<RunNotice<T>>(slot);
    WorkLane::Ticket ticket = on.submit(
        [notice, fn] {
          notice->ran = true;
          T value = fn();
          notice->slot->offer(value);  // a waiter that has left drops it
        },
        dropped_when, may_wait);
    if (!ticket) return std::nullopt;
    return Withdraw([&on, ticket] { return on.withdraw(ticket); });
  };
  auto waiting = await_offer<T>(std::move(start), watch, call_off, out);
  const Waited waited = co_await std::move(waiting);
  co_return waited;
}

awaitable<std::optional<HttpResponse>> LocalServer::Impl::extract(const Route& route, HttpRequest& request,
                                                                  std::string body) {
  // A small body is parsed on the spot: a hop to the workers and back would
  // cost more than the parse.
  if (!route.extraction.json_body || body.size() <= kInlineBodyBytes) co_return extract_request(route, request, body);
  struct Extracted {
    std::optional<HttpResponse> rejection;
    HttpRequest request;
  };
  std::optional<Extracted> done;
  auto operation = on_lane<Extracted>(
      *workers,
      [route = &route, request = std::move(request), body = std::move(body)]() mutable {
        Extracted out;
        try {
          out.rejection = extract_request(*route, request, body);
        } catch (const std::exception& e) {
          out.rejection = api_error(500, std::string("Erro interno do servidor local: ") + e.what());
        }
        out.request = std::move(request);
        return out;
      },
      nullptr, CallOff::Never, done);
  const Waited waited = co_await std::move(operation);
  if (waited != Waited::Done) co_return lane_busy_answer();
  request = std::move(done->request);
  co_return std::move(done->rejection);
}

awaitable<Waited> LocalServer::Impl::await_sync_permit(ClientWatch* watch, std::shared_ptr<PermitGrant>& grant,
                                                       bool counted) {
  auto sync = state.sync;
  if (!sync) co_return Waited::Done;
  if (counted && permit_waiters.fetch_add(1) >= kPermitWaiting) {
    permit_waiters.fetch_sub(1);
    co_return Waited::Busy;
  }
  struct Count {
    std::atomic<std::size_t>* n;
    ~Count() {
      if (n) n->fetch_sub(1);
    }
  } count{counted ? &permit_waiters : nullptr};

  using Grant = std::shared_ptr<PermitGrant>;
  auto start = [sync](std::shared_ptr<Slot<Grant>> slot) -> std::optional<Withdraw> {
    sync->sync_lock.async_lock([sync, slot] {
      auto offered = std::make_shared<PermitGrant>();
      offered->sync = sync;
      (void)slot->offer(offered);  // a grant nobody took gives the permit back as it ends
    });
    return Withdraw([] { return true; });  // a grant that comes later is let go
  };
  std::optional<Grant> granted;
  auto waiting = await_offer<Grant>(std::move(start), watch, watch ? CallOff::WhenGone : CallOff::Never, granted);
  const Waited waited = co_await std::move(waiting);
  if (granted) grant = std::move(*granted);
  co_return waited;
}

awaitable<std::optional<HttpResponse>> LocalServer::Impl::serve_route(const Route& route, HttpRequest request,
                                                                      ClientWatch& watch) {
  ApiState copy = state;
  copy.client_gone = watch.gone;

  // A sync route holds the permit for its whole run (on the sync lane).
  std::shared_ptr<PermitGrant> grant;
  if (route.lane == Lane::Sync) {
    auto permit = await_sync_permit(&watch, grant);
    const Waited waited = co_await std::move(permit);
    if (waited == Waited::Gone) co_return std::nullopt;
    if (waited == Waited::Busy) co_return lane_busy_answer();
  }

  // A remote operation that syncs before its call.
  const bool syncs = route.lane == Lane::Remote && route.sync_cycle && copy.sync;
  if (syncs && route.sync_first) {
    std::optional<bool> first;
    auto ask = on_lane<bool>(
        *read_lane,
        [copy, route = &route] {
          try {
            return route->sync_first(copy);
          } catch (...) {
            return false;
          }
        },
        &watch, CallOff::WhenGone, first);
    const Waited waited = co_await std::move(ask);
    if (waited == Waited::Gone) co_return std::nullopt;
    if (waited == Waited::Busy) co_return lane_busy_answer();
    if (*first) {
      auto cycle = run_sync_cycle_first(route, watch);
      if (co_await std::move(cycle) == Waited::Gone || watch.has_gone()) co_return std::nullopt;
    }
  }

  // The handler, then every step it hands on. A step that has not started
  // when its client has left (router.h) never starts.
  Step step = HttpResponse{};
  if (!route.blocking) {
    step = call_guarded([&] { return route.handler(copy, request); });
  } else {
    step = Step::then(route.lane, [copy, handler = route.handler, request = std::move(request), grant] {
      if (grant) grant->sync->sync_lock.adopt();
      return handler(copy, request);
    });
  }
  while (!step.answer) {
    // A droppable step is taken back when its client ends its side while
    // it waits for a thread; one whose client has ended already runs only
    // on a thread free at once. Either way, one that never ran is answered
    // (its own answer for that case, else its busy answer: nothing ran, a
    // retry is safe), and the connection goes on to the requests behind it.
    CallOff call_off = step.droppable ? CallOff::WhenEnded : CallOff::WhenGone;
    bool may_wait = step.waits_for_place;
    if (step.droppable && watch.has_ended()) {
      call_off = CallOff::WhenGone;
      may_wait = false;
    }
    std::optional<Step> next;
    Waited waited = Waited::Gone;
    if (!called_off(&watch, call_off)) {
      auto run = on_lane<Step>(lane(step.lane), [fn = std::move(step.next)] { return call_guarded(fn); }, &watch,
                               call_off, next, may_wait);
      waited = co_await std::move(run);
    }
    if (waited == Waited::Gone && watch.has_gone()) co_return std::nullopt;
    if (waited == Waited::Done) {
      step = std::move(*next);
    } else if (step.dropped_answer && (waited == Waited::Gone || watch.has_ended())) {
      step = std::move(*step.dropped_answer);  // dropped for a client that ended its side
    } else {
      step = step.busy ? std::move(*step.busy) : lane_busy_answer();
    }
  }
  if (step.background) start_background(std::move(*step.background));
  HttpResponse answer = std::move(*step.answer);

  // A remote operation whose answer waits for a cycle.
  bool wants_sync = false;
  if (syncs && route.sync_before_answer) {
    try {
      wants_sync = route.sync_before_answer(answer);
    } catch (...) {
      wants_sync = false;
    }
  }
  if (wants_sync) {
    auto cycle = run_owed_sync_cycle(route);
    co_await std::move(cycle);
  }
  co_return answer;
}

awaitable<Waited> LocalServer::Impl::run_sync_cycle_first(const Route& route, ClientWatch& watch) {
  std::shared_ptr<PermitGrant> grant;
  auto permit = await_sync_permit(&watch, grant);
  const Waited waited = co_await std::move(permit);
  if (waited != Waited::Done) co_return waited;
  auto cycle = run_sync_cycle_holding(route, std::move(grant));
  co_await std::move(cycle);
  co_return Waited::Done;
}

awaitable<void> LocalServer::Impl::run_sync_cycle_holding(const Route& route, std::shared_ptr<PermitGrant> grant) {
  ApiState copy = state;
  std::optional<int> done;
  auto cycle = on_lane<int>(
      *sync_lane,
      [copy = std::move(copy), route = &route, grant = std::move(grant)] {
        if (grant) grant->sync->sync_lock.adopt();
        try {
          route->sync_cycle(copy);
        } catch (...) {
          // The cycle's outcome never changes the answer.
        }
        return 0;
      },
      nullptr, CallOff::Never, done);
  (void)co_await std::move(cycle);
}

// A sync cycle owed to the answers of one route: every answer that asks for
// it before it begins is sent after it ends. One begins only after every
// remote call of those answers has ended, so each is pulled in; and however
// many operations end at once, their cycles never pile up behind the permit.
struct OwedCycle {
  // Joins the cycle: the slot is offered a value once it has ended.
  void join(const std::shared_ptr<Slot<int>>& slot) {
    std::lock_guard lock(m);
    if (ended) {
      int v = 0;
      (void)slot->offer(v);
    } else {
      waiting.push_back(slot);
    }
  }
  void end() {
    std::vector<std::shared_ptr<Slot<int>>> told;
    {
      std::lock_guard lock(m);
      ended = true;
      told.swap(waiting);
    }
    for (auto& slot : told) {
      int v = 0;
      (void)slot->offer(v);
    }
  }
  ~OwedCycle() { end(); }

  std::mutex m;
  bool ended = false;
  std::vector<std::shared_ptr<Slot<int>>> waiting;
};

awaitable<void> LocalServer::Impl::run_owed_sync_cycle(const Route& route) {
  std::shared_ptr<OwedCycle> cycle;
  bool leads = false;
  {
    std::lock_guard lock(owed_m);
    auto& pending = owed[&route];
    if (!pending) {
      pending = std::make_shared<OwedCycle>();
      leads = true;
    }
    cycle = pending;
  }
  if (!leads) {
    std::optional<int> ended;
    auto waiting = await_offer<int>(
        [cycle](std::shared_ptr<Slot<int>> slot) -> std::optional<Withdraw> {
          cycle->join(slot);
          return Withdraw([] { return false; });
        },
        nullptr, CallOff::Never, ended);
    (void)co_await std::move(waiting);
    co_return;
  }
  // Whoever asked first waits for the permit (only one such wait per route
  // at a time, so it is not counted against the permit's waiting places).
  std::shared_ptr<PermitGrant> grant;
  auto permit = await_sync_permit(nullptr, grant, false);
  (void)co_await std::move(permit);
  {
    std::lock_guard lock(owed_m);
    auto it = owed.find(&route);
    if (it != owed.end() && it->second == cycle) owed.erase(it);  // begun: later askers owe the next one
  }
  auto run = run_sync_cycle_holding(route, std::move(grant));
  co_await std::move(run);
  cycle->end();
}

void LocalServer::Impl::start_background(Background work) {
  if (!work.run) return;
  const auto deadline = std::chrono::steady_clock::now() + work.wait_limit;
  auto dropped = work.dropped;
  auto job = [run = std::move(work.run), dropped, deadline] {
    try {
      if (std::chrono::steady_clock::now() > deadline) {
        if (dropped) dropped();
        return;
      }
      run();
    } catch (...) {
      // Background work has nobody to answer.
    }
  };
  if (lane(work.lane).submit(std::move(job))) return;
  try {
    if (dropped) dropped();
  } catch (...) {
  }
}

awaitable<void> LocalServer::Impl::accept_loop() {
  for (;;) {
    beast::error_code ec;
    asio::io_context& serving = next_io == 0 ? ioc : *more_io[next_io - 1];
    next_io = (next_io + 1) % (more_io.size() + 1);
    auto strand = asio::make_strand(serving);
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
  const std::size_t checkers = static_cast<std::size_t>(std::max(1, hw / 2));
  const auto readers = [&](ReadPool pool) { return std::max<std::size_t>(1, impl.state.db.reader_count(pool)); };
  const auto limits = [&](Lane lane, LaneSize chosen, bool lazy = false) {
    auto it = impl.options.lane_sizes.find(lane);
    const LaneSize size = it == impl.options.lane_sizes.end() ? chosen : it->second;
    return WorkLane::Limits{size.threads, size.waiting, lazy};
  };
  impl.workers = std::make_unique<WorkLane>(WorkLane::Limits{static_cast<std::size_t>(workers), kWorkerWaiting});
  impl.store_lane = std::make_unique<WorkLane>(limits(Lane::Store, {1, kStoreWaiting}));
  impl.read_lane = std::make_unique<WorkLane>(limits(Lane::Read, {readers(ReadPool::Till), kReadWaiting}));
  impl.report_lane = std::make_unique<WorkLane>(limits(Lane::Report, {readers(ReadPool::Reports), kReportWaiting}),
                                                [] { LocalDb::use_read_pool_on_this_thread(ReadPool::Reports); });
  impl.remote_lane = std::make_unique<WorkLane>(limits(Lane::Remote, {kRemoteCallsAtOnce, kRemoteWaiting}, true));
  impl.sync_lane = std::make_unique<WorkLane>(limits(Lane::Sync, {1, kPermitWaiting}));
  impl.password_lane = std::make_unique<WorkLane>(limits(Lane::Password, {checkers, kPasswordWaiting}));
  impl.unknown_user_lane = std::make_unique<WorkLane>(
      limits(Lane::UnknownUser, {static_cast<std::size_t>(std::max(1, hw / 4)), kPasswordWaiting}));
  for (int i = 1; i < io; ++i) {
    impl.more_io.push_back(std::make_unique<asio::io_context>(1));
    impl.io_guards.push_back(asio::make_work_guard(*impl.more_io.back()));
  }
  asio::co_spawn(impl.ioc, impl.accept_loop(), asio::detached);
  impl.io_threads.emplace_back([this] { impl_->ioc.run(); });
  for (auto& more : impl.more_io) impl.io_threads.emplace_back([ctx = more.get()] { ctx->run(); });
}

void LocalServer::Impl::stop_io() {
  ioc.stop();
  for (auto& more : more_io) more->stop();
  for (auto& t : io_threads) t.join();
  io_threads.clear();
  io_guards.clear();
}

void LocalServer::stop_for_exit() {
  auto& impl = *impl_;
  if (!impl.running.exchange(false)) return;
  impl.stop_io();
  for (auto* lane : impl.lanes()) lane->abandon();
}

void LocalServer::stop() {
  auto& impl = *impl_;
  if (!impl.running.exchange(false)) return;
  impl.stop_io();
  for (auto* lane : impl.lanes()) lane->stop();
}

}  // namespace kv
