/*
 * Tests the product routes over HTTP: creation with defaults, member parsing and refusals; the
 * change route, which either applies a quick stock adjustment or merges a full change; the detail,
 * the list order and deletion. After each call the stock movement rows, the product row, the
 * newest outbox operation and the stock events are read back. A change body with a nonzero numeric
 * stockDelta takes the adjustment path and ignores other members; any other body is a full change.
 */
#include "catalogue_fixture.h"

namespace kv::test {
namespace {

// The shared helpers give the demo beer category's id, make a creation that expects 201 and
// returns the product, and count the stock movements of one product.
class Products : public CatalogueApi {
 protected:
  std::string beers() { return category_id("Cervejas & Baldes"); }
  json create(json body) {
    auto r = call("POST", "/api/products", body);
    EXPECT_EQ(r.status, 201) << r.text;
    return r.body["product"];
  }
  std::int64_t movements(const std::string& id) {
    return number("SELECT COUNT(*) FROM stock_movements WHERE product_id = ?1", {id});
  }
};

// ---- creation ----

TEST_F(Products, CreationFillsDefaults) {
  // The category id is checked only for being non-empty, so a single space is stored as sent and
  // the product has no category.
  auto r = call("POST", "/api/products", {{"name", "  Suco  "}, {"categoryId", " "}});
  ASSERT_EQ(r.status, 201) << r.text;
  const json& p = r.body["product"];
  EXPECT_EQ(p["name"], "Suco");
  EXPECT_EQ(p["categoryId"], " ");
  EXPECT_EQ(p["category"], nullptr);
  EXPECT_EQ(p["unit"], "UN");
  EXPECT_EQ(p["minStockQty"], 5);
  EXPECT_EQ(p["stockQty"], 0);
  EXPECT_EQ(p["trackStock"], true);
  EXPECT_EQ(p["available"], true);
  EXPECT_EQ(p["showInMenu"], true);
  EXPECT_EQ(p["featured"], false);
  EXPECT_EQ(p["destination"], "BAR");
  EXPECT_EQ(p["barcode"], nullptr);
  // With no starting stock no movement is written, and the outbox payload shows this with a null
  // initialMovementId.
  EXPECT_EQ(movements(p["id"]), 0);
  auto [entity, id, action, payload] = last_outbox();
  EXPECT_EQ(action, "upsert");
  EXPECT_EQ(payload["initialMovementId"], nullptr);
  EXPECT_FALSE(payload.contains("arenaId"));
  EXPECT_EQ(events(), (Events{{"stock", "created", p["id"]}}));
  EXPECT_EQ(wakes, 1);
}

struct CreationCase {
  const char* label;
  json extra;
  const char* member;
  json expected;
  int movements;
};

class ProductCreation : public Products, public ::testing::WithParamInterface<CreationCase> {};

// The case's extra members are laid over a valid base body, so each case varies only one member.
TEST_P(ProductCreation, ReadsMembers) {
  json body = {{"name", "Água"}, {"categoryId", beers()}};
  for (auto& [k, v] : GetParam().extra.items()) body[k] = v;
  json p = create(body);
  EXPECT_EQ(p[GetParam().member], GetParam().expected);
  EXPECT_EQ(movements(p["id"]), GetParam().movements);
}

// A barcode keeps only its digits and becomes null when it has none. trackStock is turned off only
// by a JSON false. A starting stock writes a movement only when it is positive and tracked. The
// unit is trimmed and upper-cased, accented letters included, and a blank unit stays empty instead
// of becoming UN. A price of 12.5 rounds to 13. featured needs a JSON true. A blank expiry is
// null, and the destination is kept verbatim.
INSTANTIATE_TEST_SUITE_P(
    Members, ProductCreation,
    ::testing::Values(CreationCase{"barcode_digits", {{"barcode", "789-1 2"}}, "barcode", "78912", 0},
                      CreationCase{"barcode_without_digits", {{"barcode", "abc"}}, "barcode", nullptr, 0},
                      CreationCase{"track_null", {{"trackStock", nullptr}}, "trackStock", true, 0},
                      CreationCase{"track_text_false", {{"trackStock", "false"}}, "trackStock", true, 0},
                      CreationCase{"initial_stock", {{"stockQty", 12}}, "stockQty", 12, 1},
                      CreationCase{"untracked_stock", {{"stockQty", 12}, {"trackStock", false}}, "stockQty", 12, 0},
                      CreationCase{"negative_stock", {{"stockQty", -2}}, "stockQty", -2, 0},
                      CreationCase{"unit_upper_cased", {{"unit", " cx ção "}}, "unit", "CX ÇÃO", 0},
                      CreationCase{"unit_blank", {{"unit", "  "}}, "unit", "", 0},
                      CreationCase{"price_rounded", {{"priceCents", 12.5}}, "priceCents", 13, 0},
                      CreationCase{"featured_only_true", {{"featured", "true"}}, "featured", false, 0},
                      CreationCase{"expiry_blank", {{"expiresAt", "  "}}, "expiresAt", nullptr, 0},
                      CreationCase{"destination_verbatim", {{"destination", " cozinha"}}, "destination", " cozinha",
                                   0}),
    [](const auto& info) { return std::string(info.param.label); });

// The starting stock becomes one ENTRADA movement of +12. The outbox upsert names that movement's
// id, looked up here through the product id the outbox returned.
TEST_F(Products, InitialStockMovement) {
  json p = create({{"name", "Gelo"}, {"categoryId", beers()}, {"stockQty", 12}});
  EXPECT_EQ(number("SELECT delta FROM stock_movements WHERE product_id = ?1", {p["id"].get<std::string>()}), 12);
  EXPECT_EQ(text("SELECT reason || '|' || notes FROM stock_movements WHERE product_id = ?1",
                 {p["id"].get<std::string>()}),
            "ENTRADA|Estoque inicial no cadastro");
  auto [entity, id, action, payload] = last_outbox();
  EXPECT_EQ(payload["initialMovementId"], text("SELECT id FROM stock_movements WHERE product_id = ?1", {id}));
}

struct RefusalCase {
  const char* label;
  json body;
  const char* error;
};

class ProductRefusal : public Products, public ::testing::WithParamInterface<RefusalCase> {};

// The placeholder "beers" is replaced with the real category id, so only the member under test
// makes the body invalid.
TEST_P(ProductRefusal, WritesNothing) {
  const auto before = outbox_count();
  json body = GetParam().body;
  if (body.contains("categoryId") && body["categoryId"] == "beers") body["categoryId"] = beers();
  auto r = call("POST", "/api/products", body);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["error"], GetParam().error);
  EXPECT_EQ(outbox_count(), before);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(wakes, 0);
}

constexpr const char* kRequired = "Nome e categoria são obrigatórios.";
constexpr const char* kLimit = "Valor numérico fora do limite permitido.";

// Text numbers are read before the limit check, so the stock given as text is still refused.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ProductRefusal,
    ::testing::Values(RefusalCase{"blank_name", {{"name", "  "}, {"categoryId", "beers"}}, kRequired},
                      RefusalCase{"no_category", {{"name", "X"}}, kRequired},
                      RefusalCase{"empty_category", {{"name", "X"}, {"categoryId", ""}}, kRequired},
                      RefusalCase{"price_beyond_limit", {{"name", "X"}, {"categoryId", "beers"}, {"priceCents", 1e13}},
                                  kLimit},
                      RefusalCase{"stock_beyond_limit",
                                  {{"name", "X"}, {"categoryId", "beers"}, {"stockQty", "-1000000000001"}}, kLimit}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- stock movements ----

struct StockCase {
  // Each case starts from a tracked product with stock 10 and a brand, so the later check can show
  // that an adjustment left the other columns alone.
  const char* label;
  json body;
  int status;
  const char* action;       // realtime action on success
  std::int64_t stock;       // stock afterwards (from 10)
  int new_movements;
  const char* reason_notes;  // of the new movement, when there is one
};

class StockMovement : public Products, public ::testing::WithParamInterface<StockCase> {};

TEST_P(StockMovement, AdjustOrChange) {
  const StockCase& c = GetParam();
  json p = create({{"name", "Gelo"}, {"categoryId", beers()}, {"stockQty", 10}, {"brand", "Polar"}});
  const std::string id = p["id"];
  // Reading the events here discards the creation event, so the check below sees only the change's
  // event.
  events();
  const auto before = movements(id);
  auto r = call("PATCH", "/api/products/" + id, c.body);
  ASSERT_EQ(r.status, c.status) << r.text;
  EXPECT_EQ(number("SELECT stock_qty FROM products WHERE id = ?1", {id}), c.stock);
  EXPECT_EQ(movements(id) - before, c.new_movements);
  if (c.status == 200) {
    EXPECT_EQ(events(), (Events{{"stock", c.action, id}}));
  } else {
    EXPECT_EQ(r.body["error"], kLimit);
    EXPECT_TRUE(events().empty());
  }
  if (c.reason_notes) {
    EXPECT_EQ(text("SELECT reason || '|' || notes FROM stock_movements WHERE product_id = ?1 "
                   "ORDER BY created_at DESC, rowid DESC LIMIT 1",
                   {id}),
              c.reason_notes);
  }
  // Adjustments are the only cases that must leave name and brand untouched and queue a
  // stock_adjust rather than an upsert.
  if (std::string(c.action) == "adjusted") {
    EXPECT_EQ(text("SELECT name || '|' || brand FROM products WHERE id = ?1", {id}), "Gelo|Polar");
    auto [entity, eid, action, payload] = last_outbox();
    EXPECT_EQ(action, "stock_adjust");
  }
}

// A negative delta defaults to reason AJUSTE and a positive one to ENTRADA, a given reason is kept
// untrimmed, and the text "5" counts as 5. A zero or non-numeric delta becomes a full change with
// no movement, and in a full change stockQty sets the stock directly. Out-of-range values are
// refused and leave the stock at 10.
INSTANTIATE_TEST_SUITE_P(
    Bodies, StockMovement,
    ::testing::Values(
        StockCase{"quick_down", {{"stockDelta", -3}, {"name", "Outro"}}, 200, "adjusted", 7, 1,
                  "AJUSTE|Ajuste rápido de estoque"},
        StockCase{"quick_up_with_reason", {{"stockDelta", "5"}, {"reason", " compra"}, {"notes", "NF 12"}}, 200,
                  "adjusted", 15, 1, " compra|NF 12"},
        StockCase{"quick_up_default_reason", {{"stockDelta", 2}}, 200, "adjusted", 12, 1,
                  "ENTRADA|Ajuste rápido de estoque"},
        StockCase{"zero_delta_is_full_change", {{"stockDelta", 0}, {"name", "Gelo 2"}}, 200, "updated", 10, 0, nullptr},
        StockCase{"text_delta_is_full_change", {{"stockDelta", "muito"}}, 200, "updated", 10, 0, nullptr},
        StockCase{"full_change_sets_stock", {{"stockQty", 50}}, 200, "updated", 50, 0, nullptr},
        StockCase{"delta_beyond_limit", {{"stockDelta", 1000000000001LL}}, 400, "", 10, 0, nullptr},
        StockCase{"stock_beyond_limit", {{"stockQty", 1000000000001LL}}, 400, "", 10, 0, nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

// The range check applies to the stock after the adjustment, not only to the delta, so the stored
// value plus 1 is refused.
TEST_F(Products, AdjustmentThatWouldLeaveTheRangeIsRefused) {
  json p = create({{"name", "Gelo"}, {"categoryId", beers()}});
  exec("UPDATE products SET stock_qty = 1000000000000 WHERE id = ?1", {p["id"].get<std::string>()});
  auto r = call("PATCH", "/api/products/" + p["id"].get<std::string>(), {{"stockDelta", 1}});
  EXPECT_EQ(r.status, 400);
}

// Both change paths and the detail answer 404 for an unknown id, with no movement, outbox row or
// event written.
TEST_F(Products, UnknownProductIs404AndWritesNothing) {
  const auto before = outbox_count();
  for (const json& body : {json{{"stockDelta", 3}}, json{{"name", "X"}}}) {
    auto r = call("PATCH", "/api/products/none", body);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body["error"], "Produto não encontrado.");
  }
  EXPECT_EQ(call("GET", "/api/products/none").status, 404);
  EXPECT_EQ(number("SELECT COUNT(*) FROM stock_movements WHERE product_id = 'none'"), 0);
  EXPECT_EQ(outbox_count(), before);
  EXPECT_TRUE(events().empty());
}

// ---- full change ----

TEST_F(Products, FullChangeMergesOverStoredColumns) {
  // Empty text in name keeps the stored name, but an empty brand is stored empty, and members
  // absent from the body keep their stored values. A null barcode and an empty image both clear to
  // null. The full-change upsert payload has no initialMovementId member at all.
  json p = create({{"name", "Gelo"}, {"categoryId", beers()}, {"barcode", "123"}, {"brand", "Polar"},
                   {"imageUrl", "/img/gelo.webp"}});
  const std::string id = p["id"];
  auto r = call("PATCH", "/api/products/" + id, {{"name", ""}, {"brand", ""}});
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["product"]["name"], "Gelo");
  EXPECT_EQ(r.body["product"]["brand"], "");
  EXPECT_EQ(r.body["product"]["barcode"], "123");
  EXPECT_EQ(r.body["product"]["imageUrl"], "/img/gelo.webp");
  r = call("PATCH", "/api/products/" + id, {{"barcode", nullptr}, {"imageUrl", ""}});
  EXPECT_EQ(r.body["product"]["barcode"], nullptr);
  EXPECT_EQ(r.body["product"]["imageUrl"], nullptr);
  auto [entity, eid, action, payload] = last_outbox();
  EXPECT_EQ(action, "upsert");
  EXPECT_FALSE(payload.contains("initialMovementId"));
}

// The built-in image appears in replies but is never stored: after a full change the column is
// still NULL and the queued payload carries null.
TEST_F(Products, FullChangeNeverWritesTheBuiltInImage) {
  json p = create({{"name", "Água de Coco"}, {"categoryId", beers()}});
  EXPECT_EQ(p["imageUrl"], "/images/products/agua-de-coco.webp");
  const std::string id = p["id"];
  auto r = call("PATCH", "/api/products/" + id, json::object());
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["product"]["imageUrl"], "/images/products/agua-de-coco.webp");
  EXPECT_EQ(number("SELECT image_url IS NULL FROM products WHERE id = ?1", {id}), 1);
  auto [entity, eid, action, payload] = last_outbox();
  EXPECT_EQ(payload["imageUrl"], nullptr);
}

// ---- reads and deletion ----

TEST_F(Products, DetailAnswersThe30NewestMovements) {
  // Forty-five movements are stored one second apart. The detail keeps the 30 newest, newest
  // first, which runs from m44 down to m15.
  json p = create({{"name", "Gelo"}, {"categoryId", beers()}});
  const std::string id = p["id"];
  for (int i = 0; i < 45; ++i) {
    char at[40];
    std::snprintf(at, sizeof at, "2030-01-01T00:00:%02d.000Z", i);
    exec("INSERT INTO stock_movements(id, product_id, delta, created_at) VALUES (?1, ?2, ?3, ?4)",
         {"m" + std::to_string(i), id, i, std::string(at)});
  }
  auto r = call("GET", "/api/products/" + id);
  ASSERT_EQ(r.status, 200);
  ASSERT_EQ(r.body["stockMovements"].size(), 30u);
  EXPECT_EQ(r.body["stockMovements"][0]["id"], "m44");
  EXPECT_EQ(r.body["stockMovements"][29]["id"], "m15");
  EXPECT_EQ(r.body["product"]["id"], id);
}

// A product whose category id matches nothing comes first, with a null category. The rest must
// never step back in category sort order, and within one category the names must never step back.
TEST_F(Products, ListOrdersByCategoryPositionThenName) {
  create({{"name", "Zz sem categoria"}, {"categoryId", "nenhuma"}});
  auto r = call("GET", "/api/products");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["categories"].size(), 5u);
  const json& products = r.body["products"];
  EXPECT_EQ(products[0]["name"], "Zz sem categoria");
  EXPECT_EQ(products[0]["category"], nullptr);
  std::int64_t last_position = -1;
  std::string last_name;
  for (std::size_t i = 1; i < products.size(); ++i) {
    const std::int64_t position = products[i]["category"]["sortOrder"];
    const std::string name = products[i]["name"];
    EXPECT_TRUE(position > last_position || (position == last_position && name >= last_name)) << name;
    last_position = position;
    last_name = name;
  }
}

// Deleting an unknown id still answers 200, queues a product delete and announces it on the stock
// channel.
TEST_F(Products, DeleteOfUnknownIdStillQueues) {
  auto r = call("DELETE", "/api/products/none");
  ASSERT_EQ(r.status, 200);
  auto [entity, id, action, payload] = last_outbox();
  EXPECT_EQ(entity, "product");
  EXPECT_EQ(action, "delete");
  EXPECT_EQ(events(), (Events{{"stock", "deleted", "none"}}));
}

}  // namespace
}  // namespace kv::test
