/*
 * Tests the barcode lookup route against a fake remote that records every request: the code is
 * reduced to digits, answered from the cosmos_cache table when a row exists, otherwise asked of
 * the remote, whose usable answer is cached for the next call. When no usable answer comes back
 * (error status, bad body, dropped connection, timeout, offline mode or a refused remote address),
 * the arena's own product with that barcode answers, or the route returns 502 with kNotFound. The
 * BarcodeLookup fixture holds the shared setup steps, and the request log lets each test prove
 * whether the remote was asked. One test also checks that a cached code is answered while lookups
 * of another code hang on the remote.
 */
#include "catalogue_fixture.h"

#include <chrono>
#include <future>
#include <vector>

namespace kv::test {
namespace {

// The one code every test looks up; remote_path appends it to the remote's route, so the fake
// answers and counts exactly those requests.
constexpr const char* kGtin = "7891234567895";
// Error body expected when neither the cache, the remote nor a local product gives an answer.
constexpr const char* kNotFound =
    "Produto não encontrado no cache offline. Conecte-se à internet ou preencha os dados manualmente.";

class BarcodeLookup : public CatalogueApi {
 protected:
  std::string remote_path() { return std::string("/api/cosmos/") + kGtin; }
  // Sets the sync mode row to offline; INSERT OR REPLACE keeps a single row per key.
  void go_offline() { exec("INSERT OR REPLACE INTO sync_meta(key, value) VALUES ('mode', 'offline')"); }
  // Gives the seeded product this barcode, a brand and an NCM code and returns its id;
  // BarcodeNoAnswer shows the local answer being built from these columns.
  std::string with_local_product() {
    const std::string id = product_id("Heineken Long Neck 330ml");
    exec("UPDATE products SET barcode = ?1, brand = 'Heineken', ncm = '2203' WHERE id = ?2", {kGtin, id});
    return id;
  }
  // Stores payload as raw JSON text for the code; the literal "null" is used to check a cached
  // null.
  void cache(const std::string& payload) {
    exec("INSERT INTO cosmos_cache(gtin, payload_json, created_at) VALUES (?1, ?2, '2030-01-01T00:00:00.000Z')",
         {kGtin, payload});
  }
  std::int64_t cached_rows() { return number("SELECT COUNT(*) FROM cosmos_cache"); }
  // With the remote out of reach, a code missing from the cache is answered
  // from the arena's product with that barcode, or refused; the remote, ready
  // to answer, is never asked.
  void expect_only_local_answers() {
    remote.on("GET", remote_path(), FakeReply::json(200, {{"cosmos", {{"description", "Remoto"}}}}));
    EXPECT_EQ(call("GET", std::string("/api/cosmos/") + kGtin).status, 502);
    with_local_product();
    auto r = call("GET", std::string("/api/cosmos/") + kGtin);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body["cosmos"]["description"], "Heineken Long Neck 330ml");
    EXPECT_TRUE(remote.requests().empty());
  }
};

// Dashes are dropped, so "789-1234-567895" asks the remote for the bare code exactly once; a code
// with no digits at all is refused with 400.
TEST_F(BarcodeLookup, CodeIsReducedToItsDigits) {
  remote.on("GET", remote_path(), FakeReply::json(200, {{"cosmos", {{"description", "Cerveja"}}}}));
  auto r = call("GET", "/api/cosmos/789-1234-567895");
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["cosmos"]["description"], "Cerveja");
  EXPECT_EQ(remote.count("GET", remote_path()), 1u);

  auto bad = call("GET", "/api/cosmos/abc");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body["error"], "Código de barras inválido.");
}

// A cache hit answers in online and offline mode alike and attaches the matching local product,
// with no remote call, no event and no wake.
TEST_F(BarcodeLookup, CacheAnswersWithoutTheRemoteInAnyMode) {
  const std::string id = with_local_product();
  cache(R"({"description":"Do cache"})");
  remote.on("GET", remote_path(), FakeReply::json(200, {{"cosmos", {{"description", "Remoto"}}}}));
  for (bool offline : {false, true}) {
    if (offline) go_offline();
    auto r = call("GET", std::string("/api/cosmos/") + kGtin);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body["cosmos"]["description"], "Do cache");
    EXPECT_EQ(r.body["existingProduct"]["id"], id);
  }
  EXPECT_EQ(remote.count("GET", remote_path()), 0u);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(wakes, 0);
}

// Forty lookups of an uncached code are held by a remote that replies after 2.5 s; once all forty
// have reached it, a cached code must answer at once while every one of the forty is still
// waiting, and afterwards each of them gets 200.
TEST_F(BarcodeLookup, ACachedCodeIsAnsweredWhileLookupsOfOthersHang) {
  exec("INSERT INTO cosmos_cache(gtin, payload_json, created_at) VALUES ('7890000000017', "
       "'{\"description\":\"Do cache\"}', '2030-01-01T00:00:00.000Z')");
  remote.on("GET", remote_path(), FakeReply::json(200, {{"cosmos", {{"description", "Remoto"}}}}).after(std::chrono::milliseconds(2500)));
  std::vector<std::future<long>> hanging;
  for (int i = 0; i < 40; ++i)
    hanging.push_back(std::async(std::launch::async,
                                 [this] { return call("GET", std::string("/api/cosmos/") + kGtin).status; }));
  ASSERT_TRUE(remote.wait_for("GET", remote_path(), 40, std::chrono::milliseconds(5000)));

  auto cached = call("GET", "/api/cosmos/7890000000017");
  EXPECT_EQ(cached.status, 200);
  EXPECT_EQ(cached.body["cosmos"]["description"], "Do cache");
  std::size_t still_hanging = 0;
  for (auto& lookup : hanging) still_hanging += lookup.wait_for(std::chrono::milliseconds(0)) == std::future_status::timeout;
  EXPECT_EQ(still_hanging, hanging.size()) << "the cached code waited for the remote calls of others";
  for (auto& lookup : hanging) EXPECT_EQ(lookup.get(), 200);
}

// The remote's answer is stored as compact JSON text, the second lookup is served from it so the
// remote count stays at one, existingProduct is null when no product has the code, and the
// outgoing request carries no Cookie header.
TEST_F(BarcodeLookup, RemoteAnswerIsCachedForTheNextLookup) {
  remote.on("GET", remote_path(), FakeReply::json(200, {{"cosmos", {{"description", "Remoto"}}}}));
  auto first = call("GET", std::string("/api/cosmos/") + kGtin);
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.body["existingProduct"], nullptr);
  EXPECT_EQ(text("SELECT payload_json FROM cosmos_cache WHERE gtin = ?1", {kGtin}), R"({"description":"Remoto"})");
  auto second = call("GET", std::string("/api/cosmos/") + kGtin);
  EXPECT_EQ(second.body["cosmos"]["description"], "Remoto");
  EXPECT_EQ(remote.count("GET", remote_path()), 1u);
  auto request = remote.requests_to("GET", remote_path()).at(0);
  EXPECT_FALSE(request.has_header("Cookie"));
}

// A remote reply that gives no usable answer.
struct NoAnswerCase {
  const char* label;
  FakeReply reply;
};

class BarcodeNoAnswer : public BarcodeLookup, public ::testing::WithParamInterface<NoAnswerCase> {};

// For each such reply: 502 while no product has the code, then the local product's fields once it
// does; nothing is cached, so the remote is asked on both calls.
TEST_P(BarcodeNoAnswer, FallsBackToTheLocalProductOrFails) {
  remote.on("GET", remote_path(), GetParam().reply);
  auto none = call("GET", std::string("/api/cosmos/") + kGtin);
  EXPECT_EQ(none.status, 502);
  EXPECT_EQ(none.body["error"], kNotFound);

  const std::string id = with_local_product();
  auto r = call("GET", std::string("/api/cosmos/") + kGtin);
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["cosmos"], (json{{"gtin", kGtin}, {"description", "Heineken Long Neck 330ml"},
                                    {"brand", "Heineken"}, {"ncm", "2203"}}));
  EXPECT_EQ(r.body["existingProduct"]["id"], id);
  EXPECT_EQ(cached_rows(), 0);
  EXPECT_EQ(remote.count("GET", remote_path()), 2u);
}

// Per the rows, a 404, a 200 with no or a null cosmos member, a non-JSON body, a JSON array and a
// dropped connection all count as no answer.
INSTANTIATE_TEST_SUITE_P(
    Replies, BarcodeNoAnswer,
    ::testing::Values(NoAnswerCase{"not_found", FakeReply::json(404, {{"cosmos", {{"x", 1}}}})},
                      NoAnswerCase{"no_cosmos_member", FakeReply::json(200, {{"product", 1}})},
                      NoAnswerCase{"cosmos_null", FakeReply::json(200, {{"cosmos", nullptr}})},
                      NoAnswerCase{"not_json", FakeReply::text(200, "<html>")},
                      NoAnswerCase{"not_an_object", FakeReply::json(200, json::array({1}))},
                      NoAnswerCase{"dropped", FakeReply::dropped()}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(BarcodeLookup, OfflineNeverAsksTheRemote) {
  go_offline();
  expect_only_local_answers();
}

// With the stored remote_url set to remote.disguised_base_url(), an address the lookup's rule
// refuses, the route behaves as if offline and caches nothing.
TEST_F(BarcodeLookup, AnAddressTheRuleRefusesIsNeverAsked) {
  exec("INSERT OR REPLACE INTO sync_meta(key, value) VALUES ('remote_url', ?1)", {remote.disguised_base_url()});
  expect_only_local_answers();
  EXPECT_EQ(cached_rows(), 0);
}

// A cached "null" payload is not taken as an answer, so the local product still answers.
TEST_F(BarcodeLookup, CachedNullNeverHidesTheLocalProduct) {
  go_offline();
  cache("null");
  with_local_product();
  auto r = call("GET", std::string("/api/cosmos/") + kGtin);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["cosmos"]["description"], "Heineken Long Neck 330ml");
}

// Only products of the current arena match: with the barcode on another arena's product, the
// offline lookup still gives 502.
TEST_F(BarcodeLookup, ProductOfAnotherArenaIsNotFound) {
  go_offline();
  exec("UPDATE products SET barcode = ?1, arena_id = 'other' WHERE name = 'Heineken Long Neck 330ml'", {kGtin});
  EXPECT_EQ(call("GET", std::string("/api/cosmos/") + kGtin).status, 502);
}

TEST_F(BarcodeLookup, SlowRemoteGivesWayToTheLocalProductAfterSixSeconds) {
  with_local_product();
  remote.on("GET", remote_path(),
            FakeReply::json(200, {{"cosmos", {{"description", "Tarde"}}}}).after(std::chrono::milliseconds(9000)));
  const auto start = std::chrono::steady_clock::now();
  auto r = call("GET", std::string("/api/cosmos/") + kGtin);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["cosmos"]["description"], "Heineken Long Neck 330ml");
  EXPECT_GE(waited, std::chrono::milliseconds(5500));
  EXPECT_LT(waited, std::chrono::milliseconds(8900));
  EXPECT_EQ(cached_rows(), 0);
}

}  // namespace
}  // namespace kv::test
