// The text members the court, arena, booking, product and banner routes
// store from a request, each at its bound and one character past it; an
// image data URL is held to no character bound.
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
  // An image that is not an image data URL is an address.
  cases.body("POST", "/api/products", "imageUrl", TextKind::Image, {{"name", "Produto"}, {"categoryId", category}});
  cases.body("PATCH", "/api/products/" + product, "imageUrl", TextKind::Image);
  // A stock adjustment's reason is free text.
  cases.body("PATCH", "/api/products/" + product, "reason", TextKind::Note, {{"stockDelta", 1}});
  cases.body("PATCH", "/api/products/" + product, "notes", TextKind::Note, {{"stockDelta", 1}});

  for (const char* name : {"title", "subtitle"}) {
    cases.body("POST", "/api/banners", name, TextKind::Label, {{"title", "Promo"}});
    cases.body("PATCH", "/api/banners/banner", name, TextKind::Label);
  }
  cases.body("POST", "/api/banners", "imageUrl", TextKind::Image, {{"title", "Promo"}});
  cases.body("PATCH", "/api/banners/banner", "imageUrl", TextKind::Image);

  expect_text_bounds(cases, [this] { return outbox_count(); });
}

// An image data URL is no address: far past 2,048 characters it is stored
// by every route that stores an image.
TEST_F(CatalogueApi, ImageDataUrlsPassTheAddressBound) {
  const std::string product = product_id("Heineken Long Neck 330ml");
  const std::string category = text("SELECT id FROM categories LIMIT 1");
  exec("INSERT INTO menu_banners(id, arena_id, title, created_at) VALUES ('banner', ?1, 'Promo', "
       "'2030-01-01T00:00:00.000Z')",
       {arena_id()});
  const std::string image = "data:image/png;base64," + std::string(4000, 'A');
  struct Case {
    std::string method, path;
    json body;
    std::string stored;  // where the route keeps it
  };
  const Case cases[] = {
      {"POST", "/api/products", {{"name", "Com foto"}, {"categoryId", category}},
       "SELECT image_url FROM products WHERE name = 'Com foto'"},
      {"PATCH", "/api/products/" + product, json::object(),
       "SELECT image_url FROM products WHERE id = '" + product + "'"},
      {"POST", "/api/banners", {{"title", "Com foto"}}, "SELECT image_url FROM menu_banners WHERE title = 'Com foto'"},
      {"PATCH", "/api/banners/banner", json::object(), "SELECT image_url FROM menu_banners WHERE id = 'banner'"},
  };
  for (const Case& c : cases) {
    json body = c.body;
    body["imageUrl"] = image;
    auto reply = call(c.method, c.path, body);
    EXPECT_GE(reply.status, 200) << c.method << " " << c.path;
    EXPECT_LT(reply.status, 300) << c.method << " " << c.path << " " << reply.text.substr(0, 200);
    EXPECT_EQ(text(c.stored), image) << c.method << " " << c.path;
  }
}

// An image that is not an image data URL in full (a type the menu serves,
// a base64 payload) is an address: past 2,048 characters every route that
// stores an image refuses it and writes nothing. An address is counted as
// it would be stored: trimmed, except by the banner's PATCH, which keeps
// its blanks.
TEST_F(CatalogueApi, ImagesThatOnlyLookLikeDataUrlsAreAddresses) {
  const std::string product = product_id("Heineken Long Neck 330ml");
  const std::string category = text("SELECT id FROM categories LIMIT 1");
  exec("INSERT INTO menu_banners(id, arena_id, title, created_at) VALUES ('banner', ?1, 'Promo', "
       "'2030-01-01T00:00:00.000Z')",
       {arena_id()});
  struct Route {
    std::string method, path;
    json body;
    int stored;  // the answer when the image is stored
  };
  const Route routes[] = {
      {"POST", "/api/products", {{"name", "Com foto"}, {"categoryId", category}}, 201},
      {"PATCH", "/api/products/" + product, json::object(), 200},
      {"POST", "/api/banners", {{"title", "Com foto"}}, 201},
      {"PATCH", "/api/banners/banner", json::object(), 200},
  };
  std::string plain;
  while (plain.size() < 2100) plain += "texto simples ";
  const std::string payload(2100, 'A');
  const std::pair<std::string, std::string> addresses[] = {
      {"unknown_type", "data:image/x;base64," + payload},
      {"plain_text_payload", "data:image/png;base64," + plain},
      {"type_in_capitals", "data:IMAGE/PNG;base64," + payload},
      {"marker_in_capitals", "data:image/png;BASE64," + payload},
      {"not_an_image", "data:text/plain;base64," + payload},
  };
  for (const Route& r : routes) {
    for (const auto& [label, image] : addresses) {
      json body = r.body;
      body["imageUrl"] = image;
      const int64_t before = outbox_count();
      auto reply = call(r.method, r.path, body);
      EXPECT_EQ(reply.status, 400) << r.method << " " << r.path << " " << label;
      EXPECT_EQ(reply.body, json({{"error", "Texto muito longo (máximo 2048 caracteres)."}}))
          << r.method << " " << r.path << " " << label;
      EXPECT_EQ(outbox_count(), before) << r.method << " " << r.path << " " << label;
    }
    json body = r.body;
    body["imageUrl"] = " " + std::string(2048, 'x') + " ";
    const int status = r.path == "/api/banners/banner" ? 400 : r.stored;
    EXPECT_EQ(call(r.method, r.path, body).status, status) << r.method << " " << r.path << " blanks around";
  }
}

}  // namespace
}  // namespace kv::test
