/*
 * Tests the menu banner routes and the menu admin read over HTTP. Some tests store banners
 * directly to control order and state, then read them back through the public list and the admin
 * reply. Creation, change and deletion are checked against the reply, the outbox and the settings
 * events. The admin reply is also checked for the first table token, the full product list and the
 * arena switches.
 */
#include "catalogue_fixture.h"

namespace kv::test {
namespace {

class MenuBanners : public CatalogueApi {
 protected:
  // Stores a banner in the demo arena whose title is its own id, with no subtitle or image.
  void store_banner(const std::string& id, int sort_order, const std::string& created_at, int active = 1) {
    exec("INSERT INTO menu_banners(id, arena_id, title, active, sort_order, created_at) "
         "VALUES (?1, ?2, ?1, ?3, ?4, ?5)",
         {id, arena_id(), active, sort_order, created_at});
  }
  std::vector<std::string> ids(const json& list) {
    std::vector<std::string> out;
    for (const auto& b : list) out.push_back(b["id"]);
    return out;
  }
};

// Banners are ordered by sort order ascending, then by creation time newest first: "first" at -1,
// then "new" before "old" at 0, then "later" at 1. The inactive "new" still appears in both lists.
TEST_F(MenuBanners, OrderIsSortOrderThenNewestFirst) {
  store_banner("old", 0, "2030-01-01T00:00:00.000Z");
  store_banner("new", 0, "2030-02-01T00:00:00.000Z", 0);
  store_banner("later", 1, "2030-03-01T00:00:00.000Z");
  store_banner("first", -1, "2029-01-01T00:00:00.000Z");
  const std::vector<std::string> expected{"first", "new", "old", "later"};
  EXPECT_EQ(ids(call("GET", "/api/banners").body["banners"]), expected);
  auto admin = call("GET", "/api/menu-admin");
  EXPECT_EQ(ids(admin.body["banners"]), expected);
  // An admin item has exactly these five members; the unset subtitle reads as empty text and the
  // unset image as null.
  EXPECT_EQ(admin.body["banners"][1], (json{{"id", "new"}, {"title", "new"}, {"subtitle", ""}, {"imageUrl", nullptr},
                                            {"active", false}}));
}

// The title is trimmed, the text "false" is ignored so active keeps its default true, and a blank
// image becomes null.
TEST_F(MenuBanners, CreationReadsItsMembers) {
  auto r = call("POST", "/api/banners", {{"title", " Promo "}, {"active", "false"}, {"imageUrl", "  "}});
  ASSERT_EQ(r.status, 201) << r.text;
  const json& b = r.body["banner"];
  EXPECT_EQ(b["title"], "Promo");
  EXPECT_EQ(b["subtitle"], "");
  EXPECT_EQ(b["active"], true);
  EXPECT_EQ(b["imageUrl"], nullptr);
  EXPECT_EQ(b["sortOrder"], 0);
  auto [entity, id, action, payload] = last_outbox();
  EXPECT_EQ(entity, "menuBanner");
  EXPECT_EQ(payload, b);
  EXPECT_EQ(events(), (Events{{"settings", "banner_created", b["id"]}}));
  EXPECT_EQ(wakes, 1);
}

// A blank title, a non-text title and a missing title are each refused, and the count afterwards
// shows that none of the three left a row behind.
TEST_F(MenuBanners, CreationWithoutTitleWritesNothing) {
  const auto before = outbox_count();
  for (const json& body : {json{{"title", "   "}}, json{{"title", 3}}, json::object()}) {
    auto r = call("POST", "/api/banners", body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body["error"], "Informe o título do banner.");
  }
  EXPECT_EQ(number("SELECT COUNT(*) FROM menu_banners"), 0);
  EXPECT_EQ(outbox_count(), before);
  EXPECT_TRUE(events().empty());
}

struct ChangeCase {
  const char* label;
  json body;
  json expected;  // the five-member reply
};

class BannerChange : public MenuBanners, public ::testing::WithParamInterface<ChangeCase> {};

// The stored banner has every member set, so each case shows which members its body replaces.
TEST_P(BannerChange, MergesOverStoredValues) {
  exec("INSERT INTO menu_banners(id, arena_id, title, subtitle, image_url, active, created_at) "
       "VALUES ('b', ?1, 'Título', 'Sub', '/img.webp', 1, '2030-01-01T00:00:00.000Z')",
       {arena_id()});
  auto r = call("PATCH", "/api/banners/b", GetParam().body);
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["banner"], GetParam().expected);
  EXPECT_EQ(events(), (Events{{"settings", "banner_updated", "b"}}));
}

// On change an empty title is accepted, and null clears the image. A blank image is kept as sent
// while the subtitle is trimmed. A non-text title and a non-boolean active keep the stored values,
// but a non-text image ends as null.
INSTANTIATE_TEST_SUITE_P(
    Bodies, BannerChange,
    ::testing::Values(
        ChangeCase{"keeps_image",
                   {{"title", ""}},
                   {{"id", "b"}, {"title", ""}, {"subtitle", "Sub"}, {"imageUrl", "/img.webp"}, {"active", true}}},
        ChangeCase{"null_clears",
                   {{"imageUrl", nullptr}, {"active", false}},
                   {{"id", "b"}, {"title", "Título"}, {"subtitle", "Sub"}, {"imageUrl", nullptr}, {"active", false}}},
        ChangeCase{"blanks_kept",
                   {{"imageUrl", "  "}, {"subtitle", " s "}},
                   {{"id", "b"}, {"title", "Título"}, {"subtitle", "s"}, {"imageUrl", "  "}, {"active", true}}},
        ChangeCase{"wrong_types_keep",
                   {{"title", 1}, {"active", "false"}, {"imageUrl", 5}},
                   {{"id", "b"}, {"title", "Título"}, {"subtitle", "Sub"}, {"imageUrl", nullptr}, {"active", true}}}),
    [](const auto& info) { return std::string(info.param.label); });

// Changing an unknown banner is 404 with nothing queued, while deleting it still answers 200 and
// queues a delete that carries only the id.
TEST_F(MenuBanners, UnknownBanner) {
  const auto before = outbox_count();
  auto r = call("PATCH", "/api/banners/none", {{"title", "X"}});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body["error"], "Banner não encontrado.");
  EXPECT_EQ(outbox_count(), before);
  auto del = call("DELETE", "/api/banners/none");
  EXPECT_EQ(del.status, 200);
  auto [entity, id, action, payload] = last_outbox();
  EXPECT_EQ(action, "delete");
  EXPECT_EQ(payload, (json{{"id", "none"}}));
}

struct TokenCase {
  const char* label;
  const char* setup;
  const char* table_number;  // whose token is expected, or nullptr
};

class MenuAdminToken : public MenuBanners, public ::testing::WithParamInterface<TokenCase> {};

// The setup statement runs only when it is not empty.
TEST_P(MenuAdminToken, IsTheLowestActiveTable) {
  if (*GetParam().setup) exec(GetParam().setup);
  auto r = call("GET", "/api/menu-admin");
  ASSERT_EQ(r.status, 200);
  if (GetParam().table_number) {
    EXPECT_EQ(r.body["firstTableToken"],
              text(std::string("SELECT qr_token FROM tables_map WHERE number = ") + GetParam().table_number));
  } else {
    EXPECT_EQ(r.body["firstTableToken"], nullptr);
  }
}

// The lowest-numbered active table decides the token. Switching table 1 off moves it to 2, and
// renumbering tables 1 and 2 to 21 and 22 moves it to 3. Table 1 without a token gives null rather
// than the next table's token.
INSTANTIATE_TEST_SUITE_P(Tables, MenuAdminToken,
                         ::testing::Values(TokenCase{"table_one", "", "1"},
                                           TokenCase{"inactive_one_skipped", "UPDATE tables_map SET active = 0 WHERE number = 1", "2"},
                                           TokenCase{"renumbered", "UPDATE tables_map SET number = number + 20 WHERE number < 3", "3"},
                                           TokenCase{"no_token", "UPDATE tables_map SET qr_token = NULL WHERE number = 1", nullptr},
                                           TokenCase{"no_active_table", "UPDATE tables_map SET active = 0", nullptr}),
                         [](const auto& info) { return std::string(info.param.label); });

// A product made unavailable and hidden from the menu is still listed. Its stored data image is
// answered as a path under the product route, not as the data itself.
TEST_F(MenuBanners, MenuAdminListsEveryProductAndTheArenaSwitches) {
  exec("UPDATE products SET available = 0, show_in_menu = 0 WHERE name = 'Heineken Long Neck 330ml'");
  exec("UPDATE products SET image_url = 'data:image/png;base64,QUJD' WHERE name = 'Heineken Long Neck 330ml'");
  auto r = call("GET", "/api/menu-admin");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["slug"], text("SELECT slug FROM arenas"));
  EXPECT_EQ(r.body["requireWaiterApproval"], false);
  EXPECT_EQ(r.body["products"].size(), static_cast<std::size_t>(number("SELECT COUNT(*) FROM products")));
  bool found = false;
  for (const auto& p : r.body["products"]) {
    if (p["name"] != "Heineken Long Neck 330ml") continue;
    found = true;
    EXPECT_EQ(p["available"], false);
    EXPECT_EQ(p["imageUrl"].get<std::string>().rfind("/api/products/", 0), 0u);
    EXPECT_TRUE(p["category"].is_object());
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace kv::test
