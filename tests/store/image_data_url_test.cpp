/*
 * Covers how base64 image data URLs are parsed, and how product_image_url rewrites a stored data
 * URL into an API path versioned by milliseconds while leaving other stored values as they are.
 */
#include "store/image_data_url.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(ParseImageDataUrl, AcceptedTypes) {
  struct Case {
    const char* text;
    const char* type;  // nullptr: refused
    const char* payload;
  };
  // The scheme must be lowercase, but the media type matches in any case and comes back lowercase.
  // Only png, jpeg, gif, webp and avif pass, and ;base64, must follow the type directly.
  // Everything after the first comma, even a second ;base64, is payload.
  const Case cases[] = {
      {"data:image/png;base64,iVBORw0KGgo=", "image/png", "iVBORw0KGgo="},
      {"data:IMAGE/PNG;base64,AAAA", "image/png", "AAAA"},
      {"data:image/jpeg;base64,", "image/jpeg", ""},
      {"data:image/gif;base64,R0lG", "image/gif", "R0lG"},
      {"data:image/webp;base64,UklG", "image/webp", "UklG"},
      {"data:image/avif;base64,AAAA;base64,BBBB", "image/avif", "AAAA;base64,BBBB"},
      {"data:image/svg+xml;base64,PHN2Zz4=", nullptr, nullptr},
      {"DATA:image/png;base64,AAAA", nullptr, nullptr},
      {"data:image/png,AAAA", nullptr, nullptr},
      {"data:image/png;charset=utf-8;base64,AAAA", nullptr, nullptr},
      {"data:image/jpg;base64,AAAA", nullptr, nullptr},
      {"/images/products/coco.png", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto parsed = parse_image_data_url(c.text);
    if (!c.type) {
      EXPECT_FALSE(parsed.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed->media_type, c.type);
    EXPECT_EQ(parsed->base64, c.payload);
  }
}

// v is updated_at in milliseconds since the epoch, so one second past it gives 1000. The svg
// value, which the parser refuses, is still rewritten, so the rewrite does not depend on the
// accepted types.
TEST(ProductImageUrl, DataUrlsAreServedByTheApi) {
  EXPECT_EQ(product_image_url(std::string("data:image/png;base64,AAAA"), "p-1",
                              "1970-01-01T00:00:01.000Z"),
            std::optional<std::string>("/api/products/p-1/image?v=1000"));
  EXPECT_EQ(product_image_url(std::string("data:image/svg+xml;base64,AA"), "p-1",
                              "2025-03-07T14:05:09.120Z"),
            std::optional<std::string>("/api/products/p-1/image?v=1741356309120"));
  // Unreadable updated_at gives v=0.
  EXPECT_EQ(product_image_url(std::string("data:image/png;base64,AAAA"), "p-2", "ontem"),
            std::optional<std::string>("/api/products/p-2/image?v=0"));
}

TEST(ProductImageUrl, OtherValuesUnchanged) {
  EXPECT_EQ(product_image_url(std::nullopt, "p", "x"), std::nullopt);
  // A missing value stays missing. Paths, remote links, empty text and data URLs that lack an
  // image type or a ;base64, marker come back unchanged.
  for (const char* stored : {"/images/products/coco.png", "https://cdn.example/a.png", "",
                             "data:image/", "data:text/png;base64,AAAA",
                             "data:image/png;AAAA"}) {
    EXPECT_EQ(product_image_url(std::string(stored), "p", "1970-01-01T00:00:01Z"),
              std::optional<std::string>(stored))
        << stored;
  }
}

}  // namespace
}  // namespace kv
