// The reference for the local API's throughput: the smallest Beast server
// that answers GET /api/health with the same JSON, inline on its I/O threads.
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Answers every request on one connection until a read or write fails or the client stops
// keep-alive; the buffer lives across requests, so bytes read past one request stay for the next.
static asio::awaitable<void> serve(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  beast::error_code ec;
  for (;;) {
    http::request<http::string_body> req;
    co_await http::async_read(stream, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
    // redirect_error puts failures into ec instead of throwing, so a closed or reset connection
    // simply ends the coroutine.
    if (ec) break;
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, "application/json");
    res.body() = R"({"engine":"kivrotan-desktop-local","status":"ok"})";
    res.keep_alive(req.keep_alive());
    // Sets Content-Length from the body, which clients reading until that length rely on.
    res.prepare_payload();
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !req.keep_alive()) break;
  }
}

static asio::awaitable<void> accept(tcp::acceptor& acceptor, asio::io_context& ioc) {
  for (;;) {
    beast::error_code ec;
    // Each connection gets its own strand, so its handlers never run at once even when several
    // threads run the context.
    auto strand = asio::make_strand(ioc);
    tcp::socket s = co_await acceptor.async_accept(strand, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) continue;
    auto ex = s.get_executor();
    asio::co_spawn(ex, serve(std::move(s)), asio::detached);
  }
}

int main(int argc, char** argv) {
  int threads = argc > 1 ? std::atoi(argv[1]) : 4;
  asio::io_context ioc;
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  // Port 0 lets the system choose; printing it tells clients where to connect.
  std::cout << "http://127.0.0.1:" << acceptor.local_endpoint().port() << std::endl;
  asio::co_spawn(ioc, accept(acceptor, ioc), asio::detached);
  asio::signal_set signals(ioc, SIGINT, SIGTERM);
  signals.async_wait([&](auto, auto) { ioc.stop(); });
  std::vector<std::thread> pool;
  // The main thread is one of the runners, so 4 threads means 3 in the pool; 0 or 1 leaves only
  // the main thread.
  for (int i = 1; i < threads; ++i) pool.emplace_back([&] { ioc.run(); });
  ioc.run();
  for (auto& t : pool) t.join();
}
