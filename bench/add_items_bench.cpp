// Adding a stock-tracked product to a comanda, one item per transaction:
// the route (POST /api/orders/{id}/items) against a raw SQLite loop writing
// the same rows (the line, the stock update, the sale movement, the outbox
// row) with statements prepared once.
//
// Every case runs on its own fresh demo store opened as the program opens
// it (WAL, synchronous NORMAL). "Route" runs the route as the server frame
// does (match, body extraction, handler with its operation runner) without
// the socket; "Http" adds the loopback socket and HTTP, with one keep-alive
// connection and with 8 side by side (the store takes one write at a time,
// so the raw loop's rate is what both are measured against).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "orders/order_routes.h"
#include "shell/realtime/realtime_hub.h"
#include "shell/server/local_server.h"
#include "shell/server/router.h"
#include "store/dates.h"
#include "store/ids.h"
#include "store/local_db.h"
#include "store/open_local_db.h"

namespace {

using nlohmann::json;

// A fresh demo store in a private folder, removed afterwards.
struct BenchStore {
  std::filesystem::path dir;
  kv::LocalDb db;
  std::string order_id;
  std::string product_id;

  BenchStore() {
    static std::atomic<int> n{0};
    dir = std::filesystem::temp_directory_path() /
          ("kv-bench-items-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    std::filesystem::remove_all(dir);
    auto opened = kv::open_local_db(dir, kv::LocalDbOptions{});
    if (!opened) throw std::runtime_error(opened.error().message);
    db = *opened;
    auto read = [&](const char* sql) {
      auto r = db.with([&](kv::sql::Connection& c) -> kv::Result<std::string> {
        return c.query_row<std::string>(sql, {}, [](const kv::sql::Row& row) { return row.get<std::string>(0); });
      });
      if (!r) throw std::runtime_error(r.error().message);
      return *r;
    };
    order_id = read("SELECT id FROM orders WHERE code = 1");
    product_id = read("SELECT id FROM products WHERE name = 'Heineken Long Neck 330ml'");
  }
  ~BenchStore() {
    db = kv::LocalDb();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

kv::ApiState api_state(const BenchStore& store) {
  kv::ApiState state;
  state.db = store.db;
  state.hub = kv::create_realtime_hub();
  state.wake_sync = [] {};
  return state;
}

std::string item_body(const BenchStore& store) {
  return json{{"productId", store.product_id}, {"quantity", 2}, {"source", "PDV"}}.dump();
}

// The raw loop runs on a copy of the store as SQLite alone would keep it: the
// program's store is closed (its log copied in and removed), its file copied
// and opened on one plain connection with the same pragmas, SQLite checkpointing
// the log by itself. Each item is one transaction, as in the program.
void RawLoop(benchmark::State& bench) {
  BenchStore store;
  const auto file = store.dir / kv::kDatabaseFileName;
  const auto copy = store.dir / "raw-copy.db";
  store.db = kv::LocalDb();
  std::filesystem::copy_file(file, copy);
  auto opened = kv::sql::Connection::open(copy.string());
  if (!opened) {
    bench.SkipWithError(opened.error().message.c_str());
    return;
  }
  kv::sql::Connection conn = std::move(*opened);
  auto status = [&]() -> kv::Status {
    kv::sql::Connection& c = conn;
    KV_TRY(c.execute_batch("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON; "
                           "PRAGMA busy_timeout = 5000; PRAGMA journal_size_limit = 6291456;"));
    KV_ASSIGN(auto item, c.prepare(
                             "INSERT INTO order_items(id, order_id, product_id, description, quantity, "
                             "unit_price_cents, total_cents, destination, source, kitchen_status, ordered_by, notes, "
                             "staff_user_id, created_at, updated_at, unit_cost_cents) "
                             "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?14,?15)"));
    KV_ASSIGN(auto stock,
              c.prepare("UPDATE products SET stock_qty = stock_qty - ?1, updated_at = ?2 WHERE id = ?3"));
    KV_ASSIGN(auto movement, c.prepare("INSERT INTO stock_movements(id, product_id, delta, reason, reference_id, "
                                       "notes, created_at) VALUES (?1,?2,?3,'VENDA',?4,?5,?6)"));
    KV_ASSIGN(auto outbox, c.prepare("INSERT INTO sync_outbox(op_id, entity, entity_id, action, payload_json, "
                                     "created_at) VALUES (?1, 'orderItem', ?2, 'create', ?3, ?4)"));
    KV_ASSIGN(auto begin, c.prepare("BEGIN"));
    KV_ASSIGN(auto commit, c.prepare("COMMIT"));
    for (auto _ : bench) {
      const std::string item_id = kv::new_uuid();
      const std::string movement_id = kv::new_uuid();
      const std::string now = kv::now_rfc3339();
      const std::string payload =
          R"({"id":")" + item_id + R"(","orderId":")" + store.order_id + R"(","productId":")" + store.product_id +
          R"(","description":"Heineken Long Neck 330ml","quantity":2,"unitPriceCents":1200,"unitCostCents":620,)"
          R"("totalCents":2400,"destination":"BAR","source":"PDV","kitchenStatus":"PENDENTE","orderedBy":"",)"
          R"("notes":"","staffUserId":null,"stockMovementId":")" + movement_id + R"(","createdAt":")" + now + "\"}";
      KV_TRY(begin.execute());
      KV_TRY(item.execute({item_id, store.order_id, store.product_id, "Heineken Long Neck 330ml", 2, 1200, 2400,
                           "BAR", "PDV", "PENDENTE", "", "", nullptr, now, 620}));
      KV_TRY(stock.execute({2, now, store.product_id}));
      KV_TRY(movement.execute({movement_id, store.product_id, -2, item_id, "Comanda #1", now}));
      KV_TRY(outbox.execute({kv::new_uuid(), item_id, payload, now}));
      KV_TRY(commit.execute());
    }
    return {};
  }();
  if (!status) bench.SkipWithError(status.error().message.c_str());
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(RawLoop)->Unit(benchmark::kMicrosecond)->MinTime(3.0)->UseRealTime();

void Route(benchmark::State& bench) {
  BenchStore store;
  kv::ApiState state = api_state(store);
  kv::RouteTable table;
  kv::register_order_routes(table);
  const std::string path = "/api/orders/" + store.order_id + "/items";
  const std::string body = item_body(store);
  for (auto _ : bench) {
    auto match = table.match("POST", path);
    kv::HttpRequest request;
    request.method = "POST";
    request.path = path;
    request.params = match.params;
    request.headers = {{"Content-Type", "application/json"}};
    if (auto rejected = kv::extract_request(*match.route, request, body)) {
      bench.SkipWithError("rejected");
      break;
    }
    kv::HttpResponse answer = kv::run_steps_here(match.route->handler, state, request);
    if (answer.status != 201) {
      bench.SkipWithError(answer.body.c_str());
      break;
    }
    benchmark::DoNotOptimize(answer.body.data());
  }
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(Route)->Unit(benchmark::kMicrosecond)->MinTime(3.0)->UseRealTime();

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// The server and the store every client thread of one Http case shares:
// set up by the first thread before the timed loop, ended by it after.
struct HttpCase {
  std::unique_ptr<BenchStore> store;
  std::unique_ptr<kv::LocalServer> server;
  std::string url;
  std::string body;
};
HttpCase http_case;

void Http(benchmark::State& bench) {
  if (bench.thread_index() == 0) {
    http_case.store = std::make_unique<BenchStore>();
    auto bound = kv::LocalServer::bind(0);
    if (!bound) {
      bench.SkipWithError(bound.error().message.c_str());
      return;
    }
    http_case.server = std::move(*bound);
    kv::RouteTable table;
    kv::register_order_routes(table);
    http_case.server->start(std::move(table), api_state(*http_case.store));
    http_case.url = http_case.server->local_url() + "/api/orders/" + http_case.store->order_id + "/items";
    http_case.body = item_body(*http_case.store);
  }
  // Each client thread: one keep-alive connection of its own.
  CURL* curl = nullptr;
  curl_slist* headers = nullptr;
  for (auto _ : bench) {
    if (!curl) {
      curl = curl_easy_init();
      headers = curl_slist_append(nullptr, "Content-Type: application/json");
      curl_easy_setopt(curl, CURLOPT_URL, http_case.url.c_str());
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, http_case.body.c_str());
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
    }
    long status = 0;
    if (curl_easy_perform(curl) != CURLE_OK ||
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 201) {
      bench.SkipWithError("request failed");
      break;
    }
  }
  if (curl) {
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
  }
  bench.SetItemsProcessed(bench.iterations());
  if (bench.thread_index() == 0) {
    if (http_case.server) http_case.server->stop();
    http_case = HttpCase{};
  }
}
// One keep-alive connection, then 8 side by side (items/s is their sum).
BENCHMARK(Http)->Unit(benchmark::kMicrosecond)->MinTime(3.0)->UseRealTime()->Threads(1)->Threads(8);

}  // namespace

BENCHMARK_MAIN();
