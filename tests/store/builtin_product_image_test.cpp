/*
 * Checks builtin_product_image when no image is set. A name equal to "água de coco" or "coco" gets
 * the built-in image, after trimming white space (no-break space included) and ignoring case even
 * on accented letters. Other names and unaccented spellings get none, and an image already set is
 * returned as it is.
 */
#include "store/builtin_product_image.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(BuiltinProductImageTest, Names) {
  const std::optional<std::string> coco = "/images/products/agua-de-coco.webp";
  struct Case {
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"água de coco", true},
      {"  Água de Coco  ", true},
      {"ÁGUA DE COCO NATURAL", true},
      {"\xC2\xA0" "Coco\t\n", true},  // no-break space and control white space
      {"coco", true},
      {"Coco gelado", false},
      {"agua de coco", false},  // without the accent
      {"", false},
  };
  for (const auto& tc : cases) {
    auto image = builtin_product_image(std::nullopt, tc.name);
    EXPECT_EQ(image, tc.matches ? coco : std::nullopt) << tc.name;
  }
  EXPECT_EQ(builtin_product_image(std::string("/x.png"), "coco"), std::optional<std::string>("/x.png"));
}

}  // namespace
}  // namespace kv
