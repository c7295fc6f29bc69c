#include "catalogue/catalogue_routes.h"

#include "catalogue/arena_settings.h"
#include "catalogue/booking_agenda.h"
#include "catalogue/booking_change.h"
#include "catalogue/booking_creation.h"
#include "catalogue/booking_lookup.h"
#include "catalogue/courts.h"

namespace kv {

void register_catalogue_routes(RouteTable& table) {
  table.get("/api/courts", &get_courts);
  table.post("/api/courts", &post_courts, json_body());
  table.patch("/api/courts/{id}", &patch_court, json_body());
  table.del("/api/courts/{id}", &delete_court);

  table.get("/api/arena", &get_arena);
  table.patch("/api/arena", &patch_arena, json_body());

  table.get("/api/bookings", &get_bookings);
  table.post("/api/bookings", &post_bookings, json_body());
  table.get("/api/bookings/lookup", &get_bookings_lookup);
  table.patch("/api/bookings/{id}", &patch_booking, json_body());
}

}  // namespace kv
