/*
 * Maps a products row to the JSON record the front end reads, using RecordFields, and runs that
 * mapping as a single-row query. Plain columns are copied member by member. imageUrl is derived
 * from image_url and the name, and in the public form also from the id and updated_at. category is
 * copied from the caller's index once every column has been read. The two query functions differ
 * only in the form flag they pass.
 */
#include "store/product_records.h"

#include <optional>
#include <string>

#include "store/builtin_product_image.h"
#include "store/image_data_url.h"

namespace kv {

using nlohmann::json;

Result<json> product_row_to_json(const sql::Row& row, const RecordIndex& categories,
                                 bool public_form) {
  RecordFields f(row);
  f.text("id", "id")
      .text("arenaId", "arena_id")
      .text("categoryId", "category_id")
      .text_or_null("barcode", "barcode")
      .text("name", "name")
      .text("brand", "brand")
      .text("ncm", "ncm")
      .text("unit", "unit")
      .text("batch", "batch")
      .text_or_null("expiresAt", "expires_at")
      .text("description", "description");

  // Both columns are read before the image is built, because the public form needs updated_at as
  // the image's version. If either read fails, the record has already failed: imageUrl is skipped
  // and finish returns that error.
  auto stored = f.read_text_or_null("image_url");
  auto updated_at = f.read_text("updated_at");
  if (stored && updated_at) {
    std::optional<std::string> image = *stored;
    // An empty stored value counts as no image, so it reaches builtin_product_image the same way
    // as a NULL.
    if (image && image->empty()) image.reset();
    const json& name = f.record()["name"];
    // A non-string name gives an empty name here instead of a throw from get_ref.
    image = builtin_product_image(image, name.is_string() ? name.get_ref<const std::string&>() : "");
    if (public_form) {
      const json& id = f.record()["id"];
      image = product_image_url(image, id.is_string() ? id.get_ref<const std::string&>() : "",
                                *updated_at);
    }
    f.set("imageUrl", image ? json(std::move(*image)) : json(nullptr));
  }

  f.integer("priceCents", "price_cents")
      .integer("costCents", "cost_cents")
      .integer("stockQty", "stock_qty")
      .integer("minStockQty", "min_stock_qty")
      .boolean("trackStock", "track_stock")
      .boolean("available", "available")
      .boolean("showInMenu", "show_in_menu")
      .boolean("featured", "featured")
      .text("destination", "destination")
      .text("createdAt", "created_at")
      .text("updatedAt", "updated_at");
  // When nothing has failed, categoryId was written as a string, so get<std::string> cannot throw.
  // An id that is missing from the index gives a null category.
  if (!f.failed()) {
    const json& category_id = f.record()["categoryId"];
    f.set("category", record_for(categories, category_id.get<std::string>()));
  }
  return f.finish();
}

Result<json> query_product_raw(sql::Statement& st, const Params& params,
                               const RecordIndex& categories) {
  return query_row_as<json>(st, params, [&](const sql::Row& row) {
    // Callers that need the stored image value use this one.
    return product_row_to_json(row, categories, /*public_form=*/false);
  });
}

Result<json> query_product_public(sql::Statement& st, const Params& params,
                                  const RecordIndex& categories) {
  return query_row_as<json>(st, params, [&](const sql::Row& row) {
    return product_row_to_json(row, categories, /*public_form=*/true);
  });
}

}  // namespace kv
