// The text members the court, arena, booking, product and banner routes
// store from a request, each at its bound and one character past it.
#include <string>

#include "catalogue_fixture.h"
#include "store/dates.h"
#include "support/text_bounds.h"

namespace kv::test {
namespace {

TEST_F(CatalogueApi, EachStoredTextMemberAtItsBoundAndOnePast) {
  const std::string court = court_id("Quadra Areia 01");
  const std::string product = product_id("Heineken Long Neck 330ml");
  const std::string category = text("SELECT id FROM categories LIMIT 1");
  const std::string tomorrow = add_days_to_date(today_local_date(), 1);
  exec("INSERT INTO bookings(id, reservation_code, arena_id, court_id, customer_name, date, start_hour, price_cents, "
       "created_at, updated_at) VALUES ('stored', 'KV-TXT234', ?1, ?2, 'Cliente', ?3, 6, 8000, "
       "'2030-01-01T00:00:00.000Z', '2030-01-01T00:00:00.000Z')",
       {arena_id(), court, tomorrow});
  exec("INSERT INTO menu_banners(id, arena_id, title, created_at) VALUES ('banner', ?1, 'Promo', "
       "'2030-01-01T00:00:00.000Z')",
       {arena_id()});

  TextMemberCases cases([this](const std::string& method, const std::string& path, const json& body) {
    return call(method, path, body);
  });
  cases.body("POST", "/api/courts", "name", TextKind::Label);
  cases.body("PATCH", "/api/courts/" + court, "name", TextKind::Label);
  for (const char* name : {"name", "slug", "city", "address", "phone"})
    cases.body("PATCH", "/api/arena", name, TextKind::Label);

  // Each booking that is accepted takes the next free hour.
  int hour = 7;
  for (const char* name : {"customerName", "customerPhone", "type", "notes"}) {
    const TextKind kind = std::string(name) == "notes" ? TextKind::Note : TextKind::Label;
    cases.add({"POST /api/bookings", name, kind, [this, name, court, tomorrow, &hour](const std::string& text) {
                 json body{{"courtId", court}, {"date", tomorrow}, {"startHour", hour}, {"customerName", "Ana"}};
                 body[name] = text;
                 auto reply = call("POST", "/api/bookings", body);
                 if (reply.status == 201) ++hour;
                 return reply;
               }});
  }
  cases.body("PATCH", "/api/bookings/stored", "status", TextKind::Label);
  cases.body("PATCH", "/api/bookings/stored", "paymentMethod", TextKind::Label);
  cases.body("PATCH", "/api/bookings/stored", "notes", TextKind::Note);
  cases.body("PATCH", "/api/bookings/stored", "reservationCode", TextKind::Label, {{"markGroupPaid", true}});
  cases.body("PATCH", "/api/bookings/stored", "paymentMethod", TextKind::Label,
             {{"markGroupPaid", true}, {"reservationCode", "KV-TXT234"}});

  for (const char* name : {"categoryId", "name", "barcode", "brand", "ncm", "unit", "batch", "expiresAt",
                           "description", "destination"}) {
    const TextKind kind = std::string(name) == "description" ? TextKind::Note : TextKind::Label;
    const std::string unit = std::string(name) == "barcode" ? "7" : "ç";
    cases.body("POST", "/api/products", name, kind, {{"name", "Produto"}, {"categoryId", category}}, unit);
    cases.body("PATCH", "/api/products/" + product, name, kind, json::object(), unit);
  }
  cases.body("PATCH", "/api/products/" + product, "reason", TextKind::Label, {{"stockDelta", 1}});
  cases.body("PATCH", "/api/products/" + product, "notes", TextKind::Note, {{"stockDelta", 1}});

  for (const char* name : {"title", "subtitle"}) {
    cases.body("POST", "/api/banners", name, TextKind::Label, {{"title", "Promo"}});
    cases.body("PATCH", "/api/banners/banner", name, TextKind::Label);
  }

  expect_text_bounds(cases, [this] { return outbox_count(); });
}

}  // namespace
}  // namespace kv::test
