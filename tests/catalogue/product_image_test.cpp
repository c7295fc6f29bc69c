/*
 * Tests the product image route, which decodes a stored base64 data image and serves its bytes.
 * The listing points at that route with a version taken from the product's update time in epoch
 * milliseconds. Only an exact version match gets the long immutable cache; anything else is
 * no-cache. Stored values the route cannot serve answer 404 with an empty body. Also covers the
 * strict base64 decoder and the built-in image given to some product names.
 */
#include "catalogue_fixture.h"

#include "catalogue/product_image_route.h"
#include "store/dates.h"

namespace kv::test {
namespace {

// "ABC" in base64, as a stand-in for picture bytes.
constexpr const char* kPng = "data:image/png;base64,QUJD";

class ProductImages : public CatalogueApi {
 protected:
  // Sets a fixed update time along with the image, so version() knows the value the route expects.
  std::string with_image(const std::string& image) {
    const std::string id = product_id("Heineken Long Neck 330ml");
    exec("UPDATE products SET image_url = ?1, updated_at = '2030-01-02T03:04:05.678Z' WHERE id = ?2", {image, id});
    return id;
  }
  std::string version() { return std::to_string(rfc3339_to_epoch_ms("2030-01-02T03:04:05.678Z")); }
  // Answers the marker "missing" when the product is absent, so the comparison fails instead of
  // reading a null.
  json listed_image(const std::string& id) {
    const auto reply = call("GET", "/api/products");
    for (const auto& p : reply.body["products"])
      if (p["id"] == id) return p["imageUrl"];
    return "missing";
  }
};

TEST_F(ProductImages, ListedAsVersionedRouteAndServedCacheable) {
  const std::string id = with_image(kPng);
  const std::string url = "/api/products/" + id + "/image?v=" + version();
  EXPECT_EQ(listed_image(id), url);
  auto r = call("GET", url);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.text, "ABC");
  EXPECT_EQ(r.raw.header("content-type"), "image/png");
  EXPECT_EQ(r.raw.header("cache-control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(r.raw.header("x-content-type-options"), "nosniff");
  // The detail answers the stored value itself.
  EXPECT_EQ(call("GET", "/api/products/" + id).body["product"]["imageUrl"], kPng);
}

// A missing version, a different number, the right number with a digit appended, and the right
// number after an encoded space all fall back to no-cache, yet the image is still served.
TEST_F(ProductImages, StaleOrMissingVersionIsNoCache) {
  const std::string id = with_image(kPng);
  for (const std::string& query : std::vector<std::string>{"", "?v=1", "?v=" + version() + "0", "?v=%20" + version()}) {
    auto r = call("GET", "/api/products/" + id + "/image" + query);
    ASSERT_EQ(r.status, 200) << query;
    EXPECT_EQ(r.raw.header("cache-control"), "no-cache") << query;
    EXPECT_EQ(r.raw.header("x-content-type-options"), "nosniff");
  }
}

// The listing returns this stored value unchanged instead of a route link, while the route still
// serves it with the media type in lower case.
TEST_F(ProductImages, CapitalMediaTypeIsServedLowerCasedButListedAsStored) {
  const std::string image = "data:IMAGE/WEBP;base64,QUJD";
  const std::string id = with_image(image);
  EXPECT_EQ(listed_image(id), image);
  auto r = call("GET", "/api/products/" + id + "/image");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.raw.header("content-type"), "image/webp");
}

struct RefusedCase {
  const char* label;
  const char* image;
};

class ProductImageRefusal : public ProductImages, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ProductImageRefusal, Answers404WithEmptyBody) {
  const std::string id = with_image(GetParam().image);
  auto r = call("GET", "/api/products/" + id + "/image?v=" + version());
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(r.raw.header("content-type"), "");
}

// Vector images, values that are not data images, broken or unpadded base64, an embedded line
// break and an upper-case scheme are all refused, although an upper-case media type is accepted.
INSTANTIATE_TEST_SUITE_P(Images, ProductImageRefusal,
                         ::testing::Values(RefusedCase{"svg", "data:image/svg+xml;base64,QUJD"},
                                           RefusedCase{"plain_path", "/images/products/x.webp"},
                                           RefusedCase{"web_address", "https://example.invalid/x.png"},
                                           RefusedCase{"broken_base64", "data:image/png;base64,QU*D"},
                                           RefusedCase{"missing_padding", "data:image/png;base64,QUI"},
                                           RefusedCase{"line_break", "data:image/png;base64,QUJD\nQUJD"},
                                           RefusedCase{"upper_case_scheme", "DATA:image/png;base64,QUJD"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ProductImages, UnknownProductOrNoImageIs404) {
  EXPECT_EQ(call("GET", "/api/products/none/image").status, 404);
  const std::string id = product_id("Heineken Long Neck 330ml");
  exec("UPDATE products SET image_url = NULL WHERE id = ?1", {id});
  auto r = call("GET", "/api/products/" + id + "/image");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.text, "");
}

// Padding must be present and only at the end, no spaces are allowed, and the URL-safe characters
// are rejected.
TEST(StrictBase64, DecodesOnlyCanonicalText) {
  EXPECT_EQ(decode_strict_base64("QUJD"), "ABC");
  EXPECT_EQ(decode_strict_base64("QUI="), "AB");
  EXPECT_EQ(decode_strict_base64("QQ=="), "A");
  EXPECT_EQ(decode_strict_base64("QQ"), std::nullopt);
  EXPECT_EQ(decode_strict_base64("Q Q=="), std::nullopt);
  EXPECT_EQ(decode_strict_base64("QUJD QUJD"), std::nullopt);
  EXPECT_EQ(decode_strict_base64("QQ==QUJD"), std::nullopt);
  EXPECT_EQ(decode_strict_base64("QU-_"), std::nullopt);
}

// The category id "c" matches no category but is accepted. The cases show which names get the
// built-in image: the unaccented spelling and the "gelada" name get none. An image sent in the
// body wins over the built-in one.
TEST_F(ProductImages, BuiltInImageForCoconutWater) {
  for (const std::string name : {"Água de Coco Natural", "  coco  "}) {
    auto r = call("POST", "/api/products", {{"name", name}, {"categoryId", "c"}});
    EXPECT_EQ(r.body["product"]["imageUrl"], "/images/products/agua-de-coco.webp") << name;
  }
  for (const std::string name : {"agua de coco", "Água de coco gelada"}) {
    auto r = call("POST", "/api/products", {{"name", name}, {"categoryId", "c"}});
    EXPECT_EQ(r.body["product"]["imageUrl"], nullptr) << name;
  }
  auto own = call("POST", "/api/products", {{"name", "coco"}, {"categoryId", "c"}, {"imageUrl", "/own.webp"}});
  EXPECT_EQ(own.body["product"]["imageUrl"], "/own.webp");
}

}  // namespace
}  // namespace kv::test
