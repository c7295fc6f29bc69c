// The write-ahead log's size under a mixed load on the real program.
//
//   wal_under_load_bench [seconds=300] [clients=16]
//
// Writes a month of a busy arena (tests/support/busy_arena.h) into a fresh
// data folder, signs the owner in, starts the program headless on it and
// runs `clients` keep-alive loopback clients for `seconds`: half read (each
// in turn the point-of-sale snapshot, a comanda's detail, the kitchen queue
// and a report: the month's finance, today's cashier summary or the month's
// staff statistics), half write: sales (a new comanda, six items added one
// by one, then paid in full, which closes it, so that the open comandas stay
// as many as a busy evening has) and kitchen status changes of the open
// comandas' lines. The "-wal" file is sampled every second. Then the
// program gets SIGTERM and the file is looked at once more.
// Target: at most 64 MB at every sample; none (or empty) after SIGTERM.
#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback_bench_server.h"
#include "shell/app/program_fixture.h"
#include "store/data_dir.h"
#include "store/dates.h"
#include "store/ids.h"
#include "store/open_local_db.h"
#include "store/sync_meta.h"
#include "support/busy_arena.h"

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr std::uintmax_t kTargetBytes = 64u * 1000u * 1000u;

std::uintmax_t size_or_zero(const fs::path& file) {
  std::error_code ec;
  auto n = fs::file_size(file, ec);
  return ec ? 0 : n;
}

struct Month {
  kv::test::BusyArenaFacts facts;
  std::string product_id;
  int64_t price_cents = 0;
  std::vector<std::string> item_ids;  // lines of the open comandas
};

// The month in the data folder the program will open, the owner signed in,
// no sync; the store closed again (its log removed) before the program
// starts.
std::optional<Month> write_month(const fs::path& data_dir) {
  auto opened = kv::open_local_db(data_dir);
  if (!opened) {
    std::cerr << opened.error().message << '\n';
    return std::nullopt;
  }
  kv::LocalDb db = *opened;
  auto filled = db.with([](kv::sql::Connection& c) { return kv::test::fill_busy_arena(c); });
  if (!filled) {
    std::cerr << filled.error().message << '\n';
    return std::nullopt;
  }
  Month month{*filled, {}, 0, {}};
  (void)kv::upsert_sync_meta(db, kv::meta_key::kMode, "offline");
  auto ready = db.with([&](kv::sql::Connection& c) -> kv::Status {
    KV_TRY(c.execute("INSERT OR REPLACE INTO sync_meta(key, value) VALUES ('current_staff_id', "
                     "(SELECT id FROM staff_users WHERE username = 'dono'))"));
    // Today's register, open: sales need it.
    KV_TRY(c.execute("INSERT INTO cash_registers(id, arena_id, status, opening_cents, notes, opened_at, staff_user_id) "
                     "SELECT ?1, ?2, 'ABERTO', 20000, '', ?3, (SELECT id FROM staff_users WHERE username = 'dono') "
                     "WHERE NOT EXISTS (SELECT 1 FROM cash_registers WHERE arena_id = ?2 AND status = 'ABERTO')",
                     {kv::new_uuid(), month.facts.arena_id, kv::now_rfc3339()}));
    KV_ASSIGN(month.product_id,
              c.query_row<std::string>("SELECT id FROM products WHERE name = 'Heineken Long Neck 330ml'", {},
                                       [](const kv::sql::Row& r) { return r.get<std::string>(0); }));
    KV_ASSIGN(month.price_cents,
              c.query_row<int64_t>("SELECT price_cents FROM products WHERE id = ?1", {month.product_id},
                                   [](const kv::sql::Row& r) { return r.get<int64_t>(0); }));
    KV_ASSIGN(month.item_ids,
              c.query_map<std::string>("SELECT oi.id FROM order_items oi JOIN orders o ON o.id = oi.order_id "
                                       "WHERE o.status = 'ABERTA' AND oi.kitchen_status != 'CANCELADO'",
                                       {}, [](const kv::sql::Row& r) { return r.get<std::string>(0); }));
    return {};
  });
  if (!ready || month.item_ids.empty()) {
    std::cerr << (ready ? "no open lines" : ready.error().message) << '\n';
    return std::nullopt;
  }
  db.close(std::chrono::seconds(30));
  return month;
}

struct Kind {
  const char* name;
  std::atomic<long> done{0}, failed{0};
  std::mutex mutex;
  std::vector<double> ms;  // every answer's time
};

constexpr int kItemsPerSale = 6;

// The "order"."id" of an answer to POST /api/orders (headers and body).
std::string answer_order_id(const std::string& answer) {
  const auto body = answer.find("\r\n\r\n");
  if (body == std::string::npos) return {};
  auto j = nlohmann::json::parse(answer.substr(body + 4), nullptr, false);
  if (!j.is_object() || !j.contains("order") || !j["order"].is_object() || !j["order"]["id"].is_string()) return {};
  return j["order"]["id"].get<std::string>();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 300;
  const int clients = argc > 2 ? std::max(2, std::atoi(argv[2])) : 16;

  const fs::path home = kvtest::make_temp_dir("wal-bench");
  kv::DataDirEnvironment env = kv::data_dir_environment();
  env.home = home.string();
  env.xdg_data_home = (home / "data").string();
  auto data_dir = kv::resolve_data_dir(env);
  if (!data_dir) return 1;
  const auto fill_start = Clock::now();
  auto month = write_month(*data_dir);
  if (!month) return 1;
  std::cout << "month written in " << std::chrono::duration<double>(Clock::now() - fill_start).count() << " s ("
            << month->facts.first_day << " to " << month->facts.today << "), database "
            << size_or_zero(*data_dir / kv::kDatabaseFileName) / kMiB << " MiB\n";

  kvtest::Program program(home);
  const int port = program.wait_for_port();
  if (port == 0) {
    std::cerr << "the program did not start: " << program.err() << '\n';
    return 1;
  }
  const fs::path wal = *data_dir / (std::string(kv::kDatabaseFileName) + "-wal");

  const std::string period = "?start=" + month->facts.first_day + "&end=" + month->facts.today;
  std::vector<std::string> reads = {kv::bench::http_request("GET", "/api/pdv", port),
                                    "",  // a comanda's detail, chosen per request
                                    kv::bench::http_request("GET", "/api/kitchen", port),
                                    ""};  // a report, chosen per request
  const std::array<std::string, 3> reports = {kv::bench::http_request("GET", "/api/finance" + period, port),
                                              kv::bench::http_request("GET", "/api/cashier", port),
                                              kv::bench::http_request("GET", "/api/staff" + period, port)};
  std::array<Kind, 8> kinds{};
  const char* names[] = {"GET /api/pdv", "GET /api/orders/{id}", "GET /api/kitchen", "reports",
                         "POST /api/orders/{id}/items", "PATCH /api/kitchen", "POST /api/orders",
                         "POST /api/orders/{id}/payments"};
  for (std::size_t i = 0; i < kinds.size(); ++i) kinds[i].name = names[i];

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  const auto& orders = month->facts.open_order_ids;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      int fd = kv::bench::connect_loopback(port);
      std::string buffer;
      const bool reader = c < clients / 2;
      std::string sale;  // the comanda of this client's sale under way
      int sold = 0;      // its items so far
      for (long n = c; fd >= 0 && !stop; ++n) {
        std::size_t kind = 0;
        std::string request;
        if (reader) {
          kind = static_cast<std::size_t>(n % 4);
          request = kind == 1   ? kv::bench::http_request("GET", "/api/orders/" + orders[n % orders.size()], port)
                    : kind == 3 ? reports[(n / 4) % reports.size()]
                                : reads[kind];
        } else if (c % 2 == 0 && sale.empty()) {
          kind = 6;
          request = kv::bench::http_request("POST", "/api/orders", port,
                                            nlohmann::json{{"customerName", "Cliente " + std::to_string(c)}}.dump());
        } else if (c % 2 == 0 && sold < kItemsPerSale) {
          kind = 4;
          request = kv::bench::http_request(
              "POST", "/api/orders/" + sale + "/items", port,
              nlohmann::json{{"productId", month->product_id}, {"quantity", 1}, {"source", "PDV"}}.dump());
        } else if (c % 2 == 0) {
          kind = 7;
          request = kv::bench::http_request(
              "POST", "/api/orders/" + sale + "/payments", port,
              nlohmann::json{{"amountCents", kItemsPerSale * month->price_cents}, {"method", "DINHEIRO"}}.dump());
        } else {
          kind = 5;
          const auto& item = month->item_ids[n % month->item_ids.size()];
          request = kv::bench::http_request(
              "PATCH", "/api/kitchen", port,
              nlohmann::json{{"itemId", item}, {"kitchenStatus", (n / 2) % 2 ? "PRONTO" : "PREPARANDO"}}.dump());
        }
        const auto sent = Clock::now();
        const int status = kv::bench::exchange(fd, request, buffer);
        if (status >= 200 && status < 300) {
          ++kinds[kind].done;
          const double took = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
          {
            std::lock_guard lock(kinds[kind].mutex);
            kinds[kind].ms.push_back(took);
          }
          if (kind == 6) sale = answer_order_id(buffer);
          if (kind == 4) ++sold;
          if (kind == 7) sale.clear(), sold = 0;
        } else {
          ++kinds[kind].failed;
          sale.clear(), sold = 0;  // a new sale
          if (status < 0) break;
        }
      }
      if (fd >= 0) ::close(fd);
    });
  }

  std::vector<std::uintmax_t> samples;
  const auto start = Clock::now();
  for (int s = 1; s <= seconds; ++s) {
    std::this_thread::sleep_until(start + std::chrono::seconds(s));
    samples.push_back(size_or_zero(wal));
    if (s % 30 == 0 || s == seconds)
      std::cout << "  " << s << " s: -wal " << std::fixed << std::setprecision(1) << samples.back() / kMiB
                << " MiB, largest so far " << *std::max_element(samples.begin(), samples.end()) / kMiB << " MiB\n";
  }
  stop = true;
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  const auto term_start = Clock::now();
  program.signal(SIGTERM);
  const int exit_code = program.wait_exit(30000);
  const double exit_ms = std::chrono::duration<double, std::milli>(Clock::now() - term_start).count();
  const bool left = fs::exists(wal);
  const std::uintmax_t after = size_or_zero(wal);

  std::cout << std::fixed << std::setprecision(1);
  for (auto& k : kinds)
    std::cout << k.name << ": " << k.done / elapsed << "/s, median " << percentile(k.ms, 0.5) << " ms, 99th percentile "
              << percentile(k.ms, 0.99) << " ms" << (k.failed ? " (" + std::to_string(k.failed) + " failed)" : "")
              << '\n';
  const std::uintmax_t largest = samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
  std::cout << "-wal over " << samples.size() << " samples: largest " << largest / kMiB << " MiB ("
            << (largest <= kTargetBytes ? "within" : "PAST") << " the 64 MB target), database "
            << size_or_zero(*data_dir / kv::kDatabaseFileName) / kMiB << " MiB\n"
            << "after SIGTERM (exit " << exit_code << " in " << exit_ms << " ms): "
            << (left ? "-wal of " + std::to_string(after) + " bytes" : std::string("no -wal file")) << '\n';
  fs::remove_all(home);
  return exit_code == 0 ? 0 : 1;
}
