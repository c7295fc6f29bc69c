/*
 * Serves the product endpoints: the list with categories, creation, a detail with recent stock
 * movements, a change, a stock adjustment and deletion. Handlers run a core function inside a read
 * or write operation, and each write publishes a "stock" event with the product id. ProductColumns
 * holds every writable column: creation starts from its defaults and a change from the stored row.
 * Both pass through merge_product_body, write the whole row and queue a product upsert built by
 * product_payload. A non-zero stockDelta takes the adjustment path instead, which changes only the
 * quantity and records a stock movement.
 */
#include "catalogue/products.h"

#include <optional>

#include "catalogue/amount_limits.h"
#include "catalogue/request_text.h"
#include "catalogue/record_members.h"
#include "shell/server/operation.h"
#include "store/active_arena.h"
#include "store/dates.h"
#include "store/ids.h"
#include "store/json_fields.h"
#include "store/list_loaders.h"
#include "store/outbox.h"
#include "store/product_records.h"
#include "store/text_filters.h"
#include "store/text_limits.h"
#include "store/unicode_text.h"
#include "store/value_readers.h"
#include "store/venue_records.h"

namespace kv {

using nlohmann::json;

namespace {

constexpr const char* kProductNotFoundText = "Produto não encontrado.";
constexpr const char* kNameAndCategoryText = "Nome e categoria são obrigatórios.";

constexpr ErrorPrefix kProductPrefixes[] = {kBadPrefix};
// Creation falls back to 500. The change falls back to 404, so "Produto não encontrado." answers
// as not found. The detail lists no prefix, so each of its failures answers 404.
constexpr ErrorMapping kProductErrors{kProductPrefixes, 500};
constexpr ErrorMapping kProductChangeErrors{kProductPrefixes, 404};
constexpr ErrorMapping kProductDetailErrors{{}, 404};

// The columns a creation or a full change writes.
struct ProductColumns {
  // The defaults here (unit UN, minimum stock 5, stock tracked, available and shown in the menu,
  // not featured, destination BAR) are the same ones stored_columns gives an unreadable column, so
  // a new product and a row with a missing value read alike.
  std::string category_id;
  std::optional<std::string> barcode;
  std::string name, brand, ncm, unit = "UN", batch;
  std::optional<std::string> expires_at;
  std::string description;
  std::optional<std::string> image_url;
  std::int64_t price_cents = 0, cost_cents = 0, stock_qty = 0, min_stock_qty = 5;
  bool track_stock = true, available = true, show_in_menu = true, featured = false;
  std::string destination = "BAR";
};

// The stored columns of a product row; an unreadable column takes its default.
ProductColumns stored_columns(const sql::Row& row) {
  ProductColumns c;
  c.category_id = lenient_text(row, "category_id").value_or("");
  c.barcode = lenient_text(row, "barcode");
  c.name = lenient_text(row, "name").value_or("");
  c.brand = lenient_text(row, "brand").value_or("");
  c.ncm = lenient_text(row, "ncm").value_or("");
  c.unit = lenient_text(row, "unit").value_or("UN");
  c.batch = lenient_text(row, "batch").value_or("");
  c.expires_at = lenient_text(row, "expires_at");
  c.description = lenient_text(row, "description").value_or("");
  c.image_url = lenient_text(row, "image_url");
  c.price_cents = lenient_integer(row, "price_cents").value_or(0);
  c.cost_cents = lenient_integer(row, "cost_cents").value_or(0);
  c.stock_qty = lenient_integer(row, "stock_qty").value_or(0);
  c.min_stock_qty = lenient_integer(row, "min_stock_qty").value_or(5);
  // The flags are read as integers; any non-zero value counts as true, and an unreadable one takes
  // the default.
  c.track_stock = lenient_integer(row, "track_stock").value_or(1) != 0;
  c.available = lenient_integer(row, "available").value_or(1) != 0;
  c.show_in_menu = lenient_integer(row, "show_in_menu").value_or(1) != 0;
  c.featured = lenient_integer(row, "featured").value_or(0) != 0;
  c.destination = lenient_text(row, "destination").value_or("BAR");
  return c;
}

Result<ProductColumns> load_stored_columns(sql::Connection& conn, const std::string& product_id) {
  // stored_columns reads each column by name, so the column order of SELECT * does not matter. A
  // missing row gives the plain not-found text, and other errors pass through.
  auto stored = conn.query_row<ProductColumns>("SELECT * FROM products WHERE id = ?1", {product_id},
                                               [](const sql::Row& row) -> Result<ProductColumns> {
                                                 return stored_columns(row);
                                               });
  if (!stored && stored.error().no_rows()) return Error(kProductNotFoundText);
  return stored;
}

std::optional<std::string> digits_or_none(const json& body, const char* member) {
  auto text = json_get_string(body, member);
  if (!text) return std::nullopt;
  // A string that keeps nothing after keep_digits counts as no barcode, and so does a non-string
  // value.
  std::string digits = keep_digits(*text);
  if (digits.empty()) return std::nullopt;
  return digits;
}

std::optional<std::string> trimmed_or_none(const json& body, const char* member) {
  auto text = json_trimmed_string(body, member);
  // Blank and absent both give none, which is stored as NULL.
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// The four amounts of the body, refused beyond the limit.
Status check_product_amounts(const json& body) {
  // Each of the four is checked only when the body gives it as an integer, and the first refusal
  // ends the loop through KV_TRY.
  for (const char* member : {"priceCents", "costCents", "stockQty", "minStockQty"})
    KV_TRY(check_amount(json_get_i64(body, member)));
  return {};
}

// The text members the body gives, as they would be stored, held to their
// bounds; an image data URL keeps its own.
Status check_product_texts(const json& body) {
  // Each text is checked in the form merge_product_body would store: the unit upper-cased and the
  // barcode reduced by digits_or_none. categoryId and destination stay untrimmed because they are
  // stored as given.
  const auto unit = json_trimmed_string(body, "unit");
  return check_texts({{json_get_string(body, "categoryId")},
                      {json_trimmed_string(body, "name")},
                      {digits_or_none(body, "barcode")},
                      {json_trimmed_string(body, "brand")},
                      {json_trimmed_string(body, "ncm")},
                      {unit ? std::optional(upper_text(*unit)) : std::nullopt},
                      {json_trimmed_string(body, "batch")},
                      {json_trimmed_string(body, "expiresAt")},
                      {json_trimmed_string(body, "description"), TextKind::Note},
                      {json_trimmed_string(body, "imageUrl"), TextKind::Image},
                      {json_get_string(body, "destination")}});
}

// Merges the body over `c` by the rules of a full change (creation fills its
// defaults first, then uses the same merge with `creating`).
void merge_product_body(ProductColumns& c, const json& body, bool creating) {
  // Creation skips categoryId and name because the caller has already set them from the checked
  // request. On a change, a blank name is ignored, while any categoryId string replaces the stored
  // one as given.
  if (!creating) {
    if (auto v = json_get_string(body, "categoryId")) c.category_id = *v;
    if (auto v = json_trimmed_string(body, "name"); v && !v->empty()) c.name = *v;
  }
  // barcode, expiresAt and imageUrl are decided by presence: when creating, or when the member is
  // present on a change, a blank or non-string value clears them to NULL. The other texts are
  // replaced by any string, so a blank brand clears the brand to empty, while an absent one keeps
  // it.
  if (creating || json_has_member(body, "barcode")) c.barcode = digits_or_none(body, "barcode");
  if (auto v = json_trimmed_string(body, "brand")) c.brand = *v;
  if (auto v = json_trimmed_string(body, "ncm")) c.ncm = *v;
  if (auto v = json_trimmed_string(body, "unit")) c.unit = upper_text(*v);
  if (auto v = json_trimmed_string(body, "batch")) c.batch = *v;
  if (creating || json_has_member(body, "expiresAt")) c.expires_at = trimmed_or_none(body, "expiresAt");
  if (auto v = json_trimmed_string(body, "description")) c.description = *v;
  if (creating || json_has_member(body, "imageUrl")) c.image_url = trimmed_or_none(body, "imageUrl");
  // Amounts and flags keep the current value when the member is absent or of another type. A
  // change with {"priceCents": 500} sets only the price and leaves stock, cost and flags as
  // stored.
  c.price_cents = json_get_i64(body, "priceCents").value_or(c.price_cents);
  c.cost_cents = json_get_i64(body, "costCents").value_or(c.cost_cents);
  c.stock_qty = json_get_i64(body, "stockQty").value_or(c.stock_qty);
  c.min_stock_qty = json_get_i64(body, "minStockQty").value_or(c.min_stock_qty);
  c.track_stock = json_get_bool(body, "trackStock").value_or(c.track_stock);
  c.available = json_get_bool(body, "available").value_or(c.available);
  c.show_in_menu = json_get_bool(body, "showInMenu").value_or(c.show_in_menu);
  c.featured = json_get_bool(body, "featured").value_or(c.featured);
  if (auto v = json_get_string(body, "destination")) c.destination = *v;
}

// The outbox payload carries every written column under its API name, with absent optional texts
// as null.
json product_payload(const std::string& id, const ProductColumns& c) {
  return json{{"id", id},
              {"categoryId", c.category_id},
              {"barcode", text_or_null(c.barcode)},
              {"name", c.name},
              {"brand", c.brand},
              {"ncm", c.ncm},
              {"unit", c.unit},
              {"batch", c.batch},
              {"expiresAt", text_or_null(c.expires_at)},
              {"description", c.description},
              {"imageUrl", text_or_null(c.image_url)},
              {"priceCents", c.price_cents},
              {"costCents", c.cost_cents},
              {"stockQty", c.stock_qty},
              {"minStockQty", c.min_stock_qty},
              {"trackStock", c.track_stock},
              {"available", c.available},
              {"showInMenu", c.show_in_menu},
              {"featured", c.featured},
              {"destination", c.destination}};
}

Result<KeyedList> active_arena_categories(sql::Connection& conn) {
  KV_ASSIGN(std::string arena_id, resolve_active_arena_id(conn));
  return list_categories(conn, arena_id);
}

Result<json> adjust_stock(sql::Connection& conn, const std::string& product_id, std::int64_t delta, const json& body,
                          const RecordIndex& categories) {
  // The product is loaded first, so an unknown id answers not found before the body is checked.
  // The stored quantity only feeds the add_amounts check, since the UPDATE adds the delta in SQL.
  KV_ASSIGN(ProductColumns stored, load_stored_columns(conn, product_id));
  KV_TRY(check_amount(delta));
  KV_TRY(add_amounts(stored.stock_qty, delta));
  // delta is never 0 on this path, so a positive delta defaults to ENTRADA and a negative one to
  // AJUSTE. Any other member of the body is ignored here.
  const std::string reason = json_get_string(body, "reason").value_or(delta > 0 ? "ENTRADA" : "AJUSTE");
  const std::string notes = json_get_string(body, "notes").value_or("Ajuste rápido de estoque");
  KV_TRY(check_texts({{reason, TextKind::Note}, {notes, TextKind::Note}}));
  const std::string movement_id = new_uuid();
  const std::string now = now_rfc3339();
  // The product update, the movement row and the queued stock_adjust share one timestamp, and the
  // queued operation carries the movement id.
  KV_TRY(conn.execute("UPDATE products SET stock_qty = stock_qty + ?1, updated_at = ?2 WHERE id = ?3",
                      {delta, now, product_id}));
  KV_TRY(conn.execute(
      "INSERT INTO stock_movements(id, product_id, delta, reason, reference_id, notes, created_at) "
      "VALUES (?1, ?2, ?3, ?4, '', ?5, ?6)",
      {movement_id, product_id, delta, reason, notes, now}));
  KV_TRY(enqueue_outbox_op(conn, "product", product_id, "stock_adjust",
                           json{{"productId", product_id}, {"movementId", movement_id}, {"delta", delta},
                                {"reason", reason}, {"notes", notes}, {"createdAt", now}}));
  // The reply is read back after the write, so it shows the quantity as stored after the addition.
  KV_ASSIGN(json product, load_product_public(conn, product_id, categories));
  return json{{"product", product}};
}

Result<json> change_product(sql::Connection& conn, const std::string& product_id, const json& body,
                            const RecordIndex& categories) {
  // Unlike adjust_stock, this rewrites every merged column and a fresh updated_at, so even a body
  // with no known member rewrites the row.
  KV_ASSIGN(ProductColumns c, load_stored_columns(conn, product_id));
  KV_TRY(check_product_amounts(body));
  KV_TRY(check_product_texts(body));
  merge_product_body(c, body, false);
  KV_TRY(conn.execute(
      "UPDATE products SET category_id=?1, barcode=?2, name=?3, brand=?4, ncm=?5, unit=?6, batch=?7, expires_at=?8, "
      "description=?9, image_url=?10, price_cents=?11, cost_cents=?12, stock_qty=?13, min_stock_qty=?14, "
      "available=?15, show_in_menu=?16, featured=?17, track_stock=?18, destination=?19, updated_at=?20 WHERE id=?21",
      {c.category_id, c.barcode, c.name, c.brand, c.ncm, c.unit, c.batch, c.expires_at, c.description, c.image_url,
       c.price_cents, c.cost_cents, c.stock_qty, c.min_stock_qty, c.available, c.show_in_menu, c.featured,
       c.track_stock, c.destination, now_rfc3339(), product_id}));
  KV_TRY(enqueue_outbox_op(conn, "product", product_id, "upsert", product_payload(product_id, c)));
  KV_ASSIGN(json product, load_product_public(conn, product_id, categories));
  return json{{"product", product}};
}

}  // namespace

Result<std::vector<json>> list_arena_products(sql::Connection& conn, const std::string& arena_id,
                                              const RecordIndex& categories) {
  // The LEFT JOIN keeps products whose category is missing. Those sort as order 0, and products of
  // equal order fall back to name order.
  auto st = conn.prepare(
      "SELECT p.* FROM products p LEFT JOIN categories c ON c.id = p.category_id WHERE p.arena_id = ?1 "
      "ORDER BY COALESCE(c.sort_order, 0) ASC, p.name ASC");
  if (!st) return st.error();
  return map_rows_leniently(*st, {arena_id},
                            [&](const sql::Row& row) { return product_row_to_json(row, categories, true); });
}

Result<json> list_products(sql::Connection& conn) {
  KV_ASSIGN(std::string arena_id, resolve_active_arena_id(conn));
  KV_ASSIGN(KeyedList categories, list_categories(conn, arena_id));
  KV_ASSIGN(std::vector<json> products, list_arena_products(conn, arena_id, categories.by_id));
  return json{{"categories", categories.list}, {"products", products}};
}

Result<json> create_product(sql::Connection& conn, const json& body, const std::string& category_id,
                            const std::string& name) {
  // Categories are loaded only to shape the reply; the given categoryId is written as it came.
  KV_ASSIGN(std::string arena_id, resolve_active_arena_id(conn));
  KV_ASSIGN(KeyedList categories, list_categories(conn, arena_id));
  KV_TRY(check_product_amounts(body));
  KV_TRY(check_product_texts(body));
  ProductColumns c;
  c.category_id = category_id;
  c.name = name;
  merge_product_body(c, body, true);
  const std::string id = new_uuid();
  const std::string now = now_rfc3339();
  std::optional<std::string> movement_id;
  // An opening movement is written only when stock is tracked and positive: tracking with stockQty
  // 12 writes an ENTRADA of 12. A quantity of 0 or less, or an untracked product, writes none and
  // sends initialMovementId as null.
  if (c.track_stock && c.stock_qty > 0) movement_id = new_uuid();

  // ?22 is bound to both created_at and updated_at, so a new product starts with the two equal.
  KV_TRY(conn.execute(
      "INSERT INTO products(id, arena_id, category_id, barcode, name, brand, ncm, unit, batch, expires_at, "
      "description, image_url, price_cents, cost_cents, stock_qty, min_stock_qty, track_stock, available, "
      "show_in_menu, featured, destination, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
      "?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?22)",
      {id, arena_id, c.category_id, c.barcode, c.name, c.brand, c.ncm, c.unit, c.batch, c.expires_at, c.description,
       c.image_url, c.price_cents, c.cost_cents, c.stock_qty, c.min_stock_qty, c.track_stock, c.available,
       c.show_in_menu, c.featured, c.destination, now}));
  if (movement_id)
    KV_TRY(conn.execute(
        "INSERT INTO stock_movements(id, product_id, delta, reason, reference_id, notes, created_at) "
        "VALUES (?1, ?2, ?3, 'ENTRADA', '', 'Estoque inicial no cadastro', ?4)",
        {*movement_id, id, c.stock_qty, now}));
  json payload = product_payload(id, c);
  payload["initialMovementId"] = text_or_null(movement_id);
  KV_TRY(enqueue_outbox_op(conn, "product", id, "upsert", payload));
  KV_ASSIGN(json product, load_product_raw(conn, id, categories.by_id));
  return json{{"product", product}};
}

Result<json> load_product_detail(sql::Connection& conn, const std::string& product_id) {
  KV_ASSIGN(KeyedList categories, active_arena_categories(conn));
  auto product = load_product_raw(conn, product_id, categories.by_id);
  if (!product) {
    if (product.error().no_rows()) return Error(kProductNotFoundText);
    return std::move(product).error();
  }
  // Only the 30 newest movements are returned, newest first.
  auto st = conn.prepare(
      "SELECT id, product_id, delta, reason, reference_id, notes, created_at FROM stock_movements "
      "WHERE product_id = ?1 ORDER BY created_at DESC LIMIT 30");
  if (!st) return st.error();
  KV_ASSIGN(std::vector<json> movements, map_rows_leniently(*st, {product_id}, &stock_movement_row_to_json));
  return json{{"product", *product}, {"stockMovements", movements}};
}

Result<std::pair<std::string, json>> update_product(sql::Connection& conn, const std::string& product_id,
                                                    const json& body) {
  KV_ASSIGN(KeyedList categories, active_arena_categories(conn));
  // A stockDelta of 0, or none at all, runs the full change, and any other integer runs only the
  // adjustment. The first member of the returned pair names the published event.
  auto delta = json_get_i64(body, "stockDelta");
  if (delta && *delta != 0) {
    KV_ASSIGN(json reply, adjust_stock(conn, product_id, *delta, body, categories.by_id));
    return std::make_pair(std::string("adjusted"), std::move(reply));
  }
  KV_ASSIGN(json reply, change_product(conn, product_id, body, categories.by_id));
  return std::make_pair(std::string("updated"), std::move(reply));
}

Result<json> remove_product(sql::Connection& conn, const std::string& product_id) {
  // There is no existence check: an unknown id deletes nothing, yet the delete is still queued and
  // the reply is ok.
  KV_TRY(conn.execute("DELETE FROM products WHERE id = ?1", {product_id}));
  KV_TRY(enqueue_outbox_op(conn, "product", product_id, "delete", json{{"id", product_id}}));
  return json{{"ok", true}};
}

HttpResponse get_products(const ApiState& state, const HttpRequest&) {
  return run_read_operation(state, kPlainErrors, [](sql::Connection& conn) -> Result<HttpResponse> {
    KV_ASSIGN(json reply, list_products(conn));
    return HttpResponse::json(200, reply);
  });
}

HttpResponse post_products(const ApiState& state, const HttpRequest& request) {
  const std::string name = json_trimmed_string(request.body, "name").value_or("");
  const std::string category_id = json_get_string(request.body, "categoryId").value_or("");
  // Checked before the operation starts, so a blank name or an absent categoryId answers 400
  // without opening the database.
  if (name.empty() || category_id.empty()) return api_error(400, kNameAndCategoryText);
  return run_write_operation(state, kProductErrors, [&](sql::Connection& conn) -> Result<OpSuccess> {
    KV_ASSIGN(json reply, create_product(conn, request.body, category_id, name));
    std::string id = reply["product"]["id"];
    return OpSuccess::created(reply).publish("stock", "created", id);
  });
}

HttpResponse get_product(const ApiState& state, const HttpRequest& request) {
  const std::string& id = request.params.at("id");
  return run_read_operation(state, kProductDetailErrors, [&](sql::Connection& conn) -> Result<HttpResponse> {
    KV_ASSIGN(json reply, load_product_detail(conn, id));
    return HttpResponse::json(200, reply);
  });
}

HttpResponse patch_product(const ApiState& state, const HttpRequest& request) {
  const std::string& id = request.params.at("id");
  return run_write_operation(state, kProductChangeErrors, [&](sql::Connection& conn) -> Result<OpSuccess> {
    KV_ASSIGN(auto outcome, update_product(conn, id, request.body));
    // The event name comes from update_product, either "adjusted" or "updated".
    return OpSuccess::ok(outcome.second).publish("stock", outcome.first, id);
  });
}

HttpResponse delete_product(const ApiState& state, const HttpRequest& request) {
  const std::string& id = request.params.at("id");
  return run_write_operation(state, kPlainErrors, [&](sql::Connection& conn) -> Result<OpSuccess> {
    KV_ASSIGN(json reply, remove_product(conn, id));
    return OpSuccess::ok(reply).publish("stock", "deleted", id);
  });
}

}  // namespace kv
