/*
 * Tests the GET /api/qrcode route and the qr_code_svg function it serves. The route answers with
 * exactly the SVG the function draws for the decoded url query parameter, or a 400 error. A small
 * attribute reader pulls width and height out of the markup to check that the image size follows
 * the symbol version.
 */
#include <gtest/gtest.h>

#include "orders/qr_code_svg.h"
#include "pos_api_fixture.h"

namespace kv::test {
namespace {

class QrCodeApi : public PosApiFixture {};

// Returns the quoted value after the first ` name="` in the markup, or an empty string when it is
// absent. The leading space keeps a name such as stroke-width from matching width.
std::string attribute(const std::string& svg, const std::string& name) {
  const std::string key = " " + name + "=\"";
  auto at = svg.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return svg.substr(at, svg.find('"', at) - at);
}

TEST_F(QrCodeApi, DrawsAnyTextAsAnSvg) {
  // The url parameter is percent-encoded, and the reply must equal the SVG drawn from its decoded
  // form.
  auto r = call("GET", "/api/qrcode?url=https%3A%2F%2Fkivrotan.test%2Fmesa%2F1");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.raw.header("content-type"), "image/svg+xml");
  // Successful images may be cached for an hour.
  EXPECT_EQ(r.raw.header("cache-control"), "public, max-age=3600");
  EXPECT_NE(r.text.find("<svg"), std::string::npos);
  EXPECT_NE(r.text.find("shape-rendering=\"crispEdges\""), std::string::npos);
  EXPECT_NE(r.text.find("fill=\"#FFFFFF\""), std::string::npos);
  EXPECT_NE(r.text.find("fill=\"#111111\""), std::string::npos);
  EXPECT_EQ(r.text, *qr_code_svg("https://kivrotan.test/mesa/1"));
  // The same text always gives the same image; plain words are fine too.
  EXPECT_EQ(call("GET", "/api/qrcode?url=https%3A%2F%2Fkivrotan.test%2Fmesa%2F1").text, r.text);
  EXPECT_EQ(call("GET", "/api/qrcode?url=mesa+do+fundo").status, 200);
}

TEST_F(QrCodeApi, ImageSizeFollowsTheSymbolSize) {
  struct Case {
    std::size_t bytes;
    std::string pixels;  // module size x (modules per side + 8)
  };
  // 10 bytes fit version 1 (21 modules: 8 px x 29); 30 bytes need version 3 (29 modules: 6 px x 37).
  for (const auto& c : std::vector<Case>{{10, "232"}, {30, "222"}}) {
    const auto svg = qr_code_svg(std::string(c.bytes, 'x'));
    ASSERT_TRUE(svg);
    EXPECT_EQ(attribute(*svg, "width"), c.pixels) << c.bytes;
    EXPECT_EQ(attribute(*svg, "height"), c.pixels) << c.bytes;
  }
}

TEST_F(QrCodeApi, Refusals) {
  struct Case {
    std::string query;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "URL obrigatória."},
      {"?url=", "URL obrigatória."},
      {"?link=x", "URL obrigatória."},
      {"?url=" + std::string(3000, 'a'), "Não foi possível gerar o QR Code."},
  };
  for (const auto& c : cases) {
    auto r = call("GET", "/api/qrcode" + c.query);
    EXPECT_EQ(r.status, 400) << c.query.substr(0, 20);
    EXPECT_EQ(r.body["error"], c.error) << c.query.substr(0, 20);
    // Refusals are sent without the cache header that successful images carry.
    EXPECT_EQ(r.raw.header("cache-control"), "") << c.query.substr(0, 20);
  }
}

}  // namespace
}  // namespace kv::test
