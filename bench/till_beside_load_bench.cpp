// The till's requests beside what must not slow them, on a month of a busy
// arena (tests/support/busy_arena.h), over keep-alive loopback HTTP:
//
// 1. GET /api/pdv, the detail of an open comanda (GET /api/orders/{id}) and
//    GET /api/kitchen, each alone and while 4 clients loop on the month's
//    GET /api/finance;
// 2. the comanda detail alone and while 40 charge checks
//    (GET /api/mercadopago/charges/{id}) hang on a remote service that
//    answers after 10 s;
// 3. adding an item alone and while 4 clients send failed sign-ins, each
//    with a new username.
//
//   till_beside_load_bench [runs=200]
//
// Each line gives the two medians and their ratio (the target: at most 2x).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "busy_arena_server.h"
#include "store/sync_meta.h"
#include "support/fake_remote.h"

using Clock = std::chrono::steady_clock;

namespace {

using kv::bench::median;
using kv::bench::ms_since;

// Times `runs` requests on one connection after a few unmeasured ones.
std::vector<double> time_requests(int port, const std::string& request, int runs) {
  return kv::bench::time_requests(port, request, runs, 5);
}

// Clients that run `loop(client index)` until stopped.
class Load {
 public:
  Load(int clients, std::function<void(int, const std::atomic<bool>&)> loop) {
    for (int i = 0; i < clients; ++i) threads_.emplace_back([this, i, loop] { loop(i, stop_); });
  }
  ~Load() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

void report(const std::string& what, const std::string& beside, const std::vector<double>& alone,
            const std::vector<double>& loaded) {
  const double a = median(alone), l = median(loaded);
  std::cout << what << ": alone median " << a << " ms; " << beside << " median " << l << " ms (" << l / a << "x)\n";
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 200;

  const auto dir = std::filesystem::temp_directory_path() / ("kv-till-bench-" + std::to_string(::getpid()));
  auto store = kv::bench::open_busy_arena(dir);
  if (!store) return 1;
  kv::LocalDb db = store->db;
  const kv::test::BusyArenaFacts* filled = &store->facts;
  kv::test::FakeRemote remote;
  remote.on("GET", "/api/mercadopago/charges/pendente",
            kv::test::FakeReply::json(200, {{"charge", {{"paid", false}}}}).after(std::chrono::seconds(10)));
  (void)kv::upsert_sync_meta(db, kv::meta_key::kRemoteUrl, remote.base_url());
  (void)kv::upsert_sync_meta(db, kv::meta_key::kMode, "hybrid");
  auto server = kv::bench::serve_program(db);
  if (!server) return 1;
  const int port = server->port();

  const std::string month = "?start=" + filled->first_day + "&end=" + filled->today;
  const std::string finance = kv::bench::http_request("GET", "/api/finance" + month, port);
  const std::string order = filled->open_order_ids.front();
  const std::vector<std::pair<std::string, std::string>> till = {
      {"GET /api/pdv", kv::bench::http_request("GET", "/api/pdv", port)},
      {"GET /api/orders/{id}", kv::bench::http_request("GET", "/api/orders/" + order, port)},
      {"GET /api/kitchen", kv::bench::http_request("GET", "/api/kitchen", port)},
  };
  bool ok = true;

  // 1. The till's reads beside the month's finance report.
  for (const auto& [name, request] : till) {
    auto alone = time_requests(port, request, runs);
    std::vector<double> loaded;
    {
      Load reports(4, [&](int, const std::atomic<bool>& stop) {
        int fd = kv::bench::connect_loopback(port);
        std::string buffer;
        while (fd >= 0 && !stop && kv::bench::exchange(fd, finance, buffer) == 200) {
        }
        if (fd >= 0) ::close(fd);
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      loaded = time_requests(port, request, runs);
    }
    ok = ok && !alone.empty() && !loaded.empty();
    report(name, "while 4 clients loop on GET /api/finance (the month)", alone, loaded);
  }

  // 2. The comanda detail beside 40 remote calls that hang.
  {
    auto alone = time_requests(port, till[1].second, runs);
    const std::string check = kv::bench::http_request("GET", "/api/mercadopago/charges/pendente", port);
    std::vector<std::thread> hanging;
    for (int i = 0; i < 40; ++i) {
      hanging.emplace_back([&] {
        int fd = kv::bench::connect_loopback(port);
        std::string buffer;
        if (fd >= 0) (void)kv::bench::exchange(fd, check, buffer);
        if (fd >= 0) ::close(fd);
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto loaded = time_requests(port, till[1].second, std::min(runs, 100));
    for (auto& t : hanging) t.join();
    ok = ok && !alone.empty() && !loaded.empty();
    report("GET /api/orders/{id}", "while 40 remote calls hang 10 s", alone, loaded);
  }

  // 3. A sale beside failed sign-ins with new usernames.
  {
    (void)kv::upsert_sync_meta(db, kv::meta_key::kMode, "offline");
    const std::string add =
        kv::bench::http_request("POST", "/api/orders/" + order + "/items", port,
                                nlohmann::json{{"productId", store->product_id}, {"quantity", 1}, {"source", "PDV"}}.dump());
    auto alone = time_requests(port, add, runs);
    std::atomic<long> attempts{0};
    std::vector<double> loaded;
    {
      Load sign_ins(4, [&](int client, const std::atomic<bool>& stop) {
        int fd = kv::bench::connect_loopback(port);
        std::string buffer;
        for (long n = 0; fd >= 0 && !stop; ++n) {
          const std::string body =
              nlohmann::json{{"username", "intruso-" + std::to_string(client) + "-" + std::to_string(n)},
                             {"password", "errada"}}
                  .dump();
          const int status = kv::bench::exchange(fd, kv::bench::http_request("POST", "/api/staff/auth", port, body), buffer);
          if (status != 401 && status != 429) break;
          ++attempts;
        }
        if (fd >= 0) ::close(fd);
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const long before = attempts;
      const auto start = Clock::now();
      loaded = time_requests(port, add, runs);
      std::cout << "(failed sign-ins meanwhile: " << (attempts - before) / (ms_since(start) / 1000) << "/s)\n";
    }
    ok = ok && !alone.empty() && !loaded.empty();
    report("POST /api/orders/{id}/items", "while 4 clients send failed sign-ins with new usernames", alone, loaded);
  }

  server->stop();
  remote.stop();
  std::filesystem::remove_all(dir);
  if (!ok) {
    std::cerr << "requests failed\n";
    return 1;
  }
  return 0;
}
