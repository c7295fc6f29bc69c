/*
 * Binds each catalogue path and verb to its handler on the route table. POST and PATCH routes are
 * registered with json_body(), so their handlers read request.body as JSON, while reads and
 * deletes take no body. The {id} segment reaches the courts, products and banners handlers as
 * request.params "id".
 */
#include "catalogue/catalogue_routes.h"

#include "catalogue/arena_settings.h"
#include "catalogue/barcode_lookup.h"
#include "catalogue/booking_agenda.h"
#include "catalogue/booking_change.h"
#include "catalogue/booking_creation.h"
#include "catalogue/booking_lookup.h"
#include "catalogue/courts.h"
#include "catalogue/menu_banners.h"
#include "catalogue/product_image_route.h"
#include "catalogue/products.h"

namespace kv {

void register_catalogue_routes(RouteTable& table) {
  table.read("/api/courts", &get_courts);
  table.post("/api/courts", &post_courts, json_body());
  table.patch("/api/courts/{id}", &patch_court, json_body());
  table.del("/api/courts/{id}", &delete_court);

  table.read("/api/arena", &get_arena);
  table.patch("/api/arena", &patch_arena, json_body());

  // The bookings list is the only route here registered through stepped with its verb named. The
  // lookup below is a fixed GET path, and bookings/{id} is registered only for PATCH, so the two
  // never share a verb.
  table.stepped("GET", "/api/bookings", &get_bookings);
  table.post("/api/bookings", &post_bookings, json_body());
  table.read("/api/bookings/lookup", &get_bookings_lookup);
  table.patch("/api/bookings/{id}", &patch_booking, json_body());

  table.read("/api/products", &get_products);
  table.post("/api/products", &post_products, json_body());
  table.read("/api/products/{id}", &get_product);
  table.patch("/api/products/{id}", &patch_product, json_body());
  table.del("/api/products/{id}", &delete_product);
  table.read("/api/products/{id}/image", &get_product_image);

  // A code not in the cache may wait up to 6 s on the remote service,
  // on the remote lane (the read comes first, on the readers' lane).
  table.read("/api/cosmos/{gtin}", &get_cosmos_gtin);

  table.read("/api/menu-admin", &get_menu_admin);
  table.read("/api/banners", &get_banners);
  table.post("/api/banners", &post_banners, json_body());
  table.patch("/api/banners/{id}", &patch_banner, json_body());
  table.del("/api/banners/{id}", &delete_banner);
}

}  // namespace kv
